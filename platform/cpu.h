#pragma once
// The processor as the program may use it.

// The cores this process may run on, which a container or an affinity mask may hold below the
// machine's count; at least 1.
unsigned usableCoreCount();
