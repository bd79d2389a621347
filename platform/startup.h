#pragma once
// What the system must be told before a run, so that a run behaves alike everywhere: printed
// names reach the console as UTF-8, and a refusal's abort ends the process at once, with no
// dialog box, no wait and no message of the system's.
void startPlatform();
