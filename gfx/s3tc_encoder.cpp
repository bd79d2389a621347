// The S3TC block encoder. Colour blocks: a principal-axis first fit; least-squares endpoints for
// the indices held, rounded to 5:6:5 channel by channel with the decoder's own arithmetic; then a
// cluster fit over the splits of the colours sorted along the axis near the fit's own split
// (prefix sums make each split cost a few operations, four at a time), each rated with its
// endpoints already on the 5:6:5 grid. Blocks that still fit badly get DXT1's three-colour mode
// and a nudge of every endpoint channel. Blocks of one colour come from tables. Every candidate
// is scored exactly, with the palette that the decoder builds.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "gfx/s3tc.h"

namespace {

int expand5(int v) { return (v << 3) | (v >> 2); }
int expand6(int v) { return (v << 2) | (v >> 4); }

// x / 3 for the small sums of the palette, without a division.
inline int divide3(int x) { return (x * 43691) >> 17; }

struct Rgb {
  int r = 0, g = 0, b = 0;
};

std::uint16_t pack565(int r5, int g6, int b5) { return static_cast<std::uint16_t>((r5 << 11) | (g6 << 5) | b5); }

Rgb unpack565(std::uint16_t c) { return {expand5((c >> 11) & 31), expand6((c >> 5) & 63), expand5(c & 31)}; }

// Nearest 5- and 6-bit codes of every 8-bit value, and the best endpoint pairs for a block of one
// colour: for each 8-bit value, the pair whose palette entry 2 (two thirds of the first endpoint,
// truncated as the decoder does; or the half, in three-colour mode) comes closest.
struct Tables {
  std::array<std::uint8_t, 256> nearest5{}, nearest6{};
  struct Pair {
    std::uint8_t first = 0, second = 0, error = 255;
  };
  std::array<Pair, 256> third5{}, third6{}, half5{}, half6{};

  Tables() {
    for (int v = 0; v < 256; ++v) {
      nearest5[v] = static_cast<std::uint8_t>(nearestCode(v, 31, expand5));
      nearest6[v] = static_cast<std::uint8_t>(nearestCode(v, 63, expand6));
    }
    bestPairs(31, expand5, true, third5);
    bestPairs(63, expand6, true, third6);
    bestPairs(31, expand5, false, half5);
    bestPairs(63, expand6, false, half6);
  }
  static int nearestCode(int v, int top, int (*expand)(int)) {
    int best = 0;
    for (int q = 1; q <= top; ++q) {
      if (std::abs(expand(q) - v) < std::abs(expand(best) - v)) best = q;
    }
    return best;
  }
  // Every pair of codes lands on one value; each 8-bit value takes the pair of the nearest value
  // reached, the closest pair where several land on it.
  static void bestPairs(int top, int (*expand)(int), bool third, std::array<Pair, 256>& out) {
    std::array<Pair, 256> exact{};
    for (int a = 0; a <= top; ++a) {
      for (int b = 0; b <= top; ++b) {
        int value = third ? (2 * expand(a) + expand(b)) / 3 : (expand(a) + expand(b)) / 2;
        Pair& slot = exact[value];
        if (slot.error != 0 || std::abs(a - b) < std::abs(slot.first - slot.second)) {
          slot = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), 0};
        }
      }
    }
    for (int v = 0; v < 256; ++v) {
      for (int distance = 0; distance < 256; ++distance) {
        if (v - distance >= 0 && exact[v - distance].error == 0) {
          out[v] = exact[v - distance], out[v].error = static_cast<std::uint8_t>(distance);
          break;
        }
        if (v + distance < 256 && exact[v + distance].error == 0) {
          out[v] = exact[v + distance], out[v].error = static_cast<std::uint8_t>(distance);
          break;
        }
      }
    }
  }
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

// Four lanes of floats or ints: the sixteen texels of a block are four such groups, which the
// compiler maps onto the machine's vector instructions.
typedef float Floats __attribute__((vector_size(16)));
typedef int Ints __attribute__((vector_size(16)));

inline float sumLanes(Floats v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// The texels that a colour block must match, in four groups of four lanes: red, green, blue and
// a weight of 1, or 0 for texels outside the image and transparent ones.
struct ColourSet {
  Floats r[4], g[4], b[4], w[4];
  int texels = 0;
  bool oneColour = true;  // every texel that counts has the same colour
  Rgb first;              // the colour of the first texel that counts
  bool transparent[16] = {};
  bool anyTransparent = false;
};

ColourSet gatherColours(const std::uint8_t rgba[64], unsigned mask, bool dxt1) {
  ColourSet set;
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* p = rgba + 4 * i;
    set.r[i / 4][i % 4] = p[0], set.g[i / 4][i % 4] = p[1], set.b[i / 4][i % 4] = p[2];
    set.w[i / 4][i % 4] = 0;
    if (!(mask & (1u << i))) continue;
    if (dxt1 && p[3] < 128) {
      set.transparent[i] = set.anyTransparent = true;
      continue;
    }
    set.w[i / 4][i % 4] = 1;
    Rgb c{p[0], p[1], p[2]};
    if (set.texels++ == 0) {
      set.first = c;
    } else if (c.r != set.first.r || c.g != set.first.g || c.b != set.first.b) {
      set.oneColour = false;
    }
  }
  return set;
}

// A candidate colour block: endpoints, mode, each texel's palette index, and its exact error.
struct Candidate {
  std::uint16_t c0 = 0, c1 = 0;
  bool fourColour = true;
  Ints indices[4] = {};
  float error = 1e30f;
};

// Scores endpoints in a mode with the palette the decoder builds: every texel takes its nearest
// entry (three-colour mode never takes entry 3, which is transparent). Keeps the candidate when
// it beats best.
void score(const ColourSet& set, std::uint16_t c0, std::uint16_t c1, bool fourColour, Candidate& best) {
  Rgb a = unpack565(c0), b = unpack565(c1);
  float pr[4], pg[4], pb[4];
  pr[0] = a.r, pg[0] = a.g, pb[0] = a.b;
  pr[1] = b.r, pg[1] = b.g, pb[1] = b.b;
  if (fourColour) {
    pr[2] = divide3(2 * a.r + b.r), pg[2] = divide3(2 * a.g + b.g), pb[2] = divide3(2 * a.b + b.b);
    pr[3] = divide3(a.r + 2 * b.r), pg[3] = divide3(a.g + 2 * b.g), pb[3] = divide3(a.b + 2 * b.b);
  } else {
    pr[2] = (a.r + b.r) >> 1, pg[2] = (a.g + b.g) >> 1, pb[2] = (a.b + b.b) >> 1;
    pr[3] = pg[3] = pb[3] = 1e4f;  // never nearest
  }
  Floats total = {0, 0, 0, 0};
  Ints chosen[4];
  for (int group = 0; group < 4; ++group) {
    Floats nearest = {1e30f, 1e30f, 1e30f, 1e30f};
    Ints entry = {0, 0, 0, 0};
    for (int e = 0; e < 4; ++e) {
      Floats dr = set.r[group] - pr[e], dg = set.g[group] - pg[e], db = set.b[group] - pb[e];
      Floats d = dr * dr + dg * dg + db * db;
      Ints closer = d < nearest;
      entry = closer ? Ints{e, e, e, e} : entry;
      nearest = closer ? d : nearest;
    }
    total += nearest * set.w[group];
    chosen[group] = entry;
  }
  float error = sumLanes(total);
  if (error >= best.error) return;
  best.c0 = c0;
  best.c1 = c1;
  best.fourColour = fourColour;
  best.error = error;
  for (int group = 0; group < 4; ++group) best.indices[group] = chosen[group];
}

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

std::uint16_t roundTo565(const Vec3& v) {
  auto byte = [](float f) { return std::clamp(static_cast<int>(f + 0.5f), 0, 255); };
  const Tables& t = tables();
  return pack565(t.nearest5[byte(v.x)], t.nearest6[byte(v.y)], t.nearest5[byte(v.z)]);
}

// Weight of endpoint 0 in each palette entry.
constexpr float kFourWeights[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
constexpr float kThreeWeights[4] = {1.0f, 0.0f, 0.5f, 0.0f};

// With every texel's index held, the error splits by channel. For each channel the least-squares
// endpoints are found, then the codes on either side of them are tried with the decoder's own
// rounding of the inner entries; the best codes of the three channels make the endpoints.
bool roundEndpointsOptimally(const ColourSet& set, const Candidate& held, std::uint16_t& c0, std::uint16_t& c1) {
  const float* weights = held.fourColour ? kFourWeights : kThreeWeights;
  float count[4], sums[3][4];
  for (int k = 0; k < 4; ++k) {
    Floats n = {0, 0, 0, 0}, sr = n, sg = n, sb = n;
    for (int group = 0; group < 4; ++group) {
      Floats w = held.indices[group] == k ? set.w[group] : Floats{0, 0, 0, 0};
      n += w, sr += w * set.r[group], sg += w * set.g[group], sb += w * set.b[group];
    }
    count[k] = sumLanes(n), sums[0][k] = sumLanes(sr), sums[1][k] = sumLanes(sg), sums[2][k] = sumLanes(sb);
  }
  float aa = 0, bb = 0, ab = 0;
  for (int k = 0; k < 4; ++k) {
    float a = weights[k], b = 1 - a;
    if (!held.fourColour && k == 3) continue;
    aa += count[k] * a * a, bb += count[k] * b * b, ab += count[k] * a * b;
  }
  float det = aa * bb - ab * ab;
  if (std::fabs(det) < 1e-4f) return false;
  static constexpr int kTops[3] = {31, 63, 31};
  static constexpr int kShifts[3] = {11, 5, 0};
  int codes0 = 0, codes1 = 0;
  for (int c = 0; c < 3; ++c) {
    float ax = 0, bx = 0;
    for (int k = 0; k < (held.fourColour ? 4 : 3); ++k) ax += weights[k] * sums[c][k], bx += (1 - weights[k]) * sums[c][k];
    float a = (bb * ax - ab * bx) / det, b = (aa * bx - ab * ax) / det;
    const int top = kTops[c];
    int lowA = std::clamp(static_cast<int>(a * top / 255.0f), 0, top - 1);
    int lowB = std::clamp(static_cast<int>(b * top / 255.0f), 0, top - 1);
    // Sixteen pairs of codes around the least-squares values, four at a time.
    float bestError = 1e30f;
    int bestA = lowA, bestB = lowB;
    for (int da = -1; da <= 2; ++da) {
      int qA = std::clamp(lowA + da, 0, top);
      Ints qa = {qA, qA, qA, qA};
      Ints qb = {std::max(lowB - 1, 0), lowB, lowB + 1, std::min(lowB + 2, top)};
      Ints ea = top == 63 ? (qa << 2) | (qa >> 4) : (qa << 3) | (qa >> 2);
      Ints eb = top == 63 ? (qb << 2) | (qb >> 4) : (qb << 3) | (qb >> 2);
      Ints e2 = held.fourColour ? ((2 * ea + eb) * 43691) >> 17 : (ea + eb) >> 1;
      Ints e3 = held.fourColour ? ((ea + 2 * eb) * 43691) >> 17 : Ints{0, 0, 0, 0};
      Floats p0 = __builtin_convertvector(ea, Floats), p1 = __builtin_convertvector(eb, Floats);
      Floats p2 = __builtin_convertvector(e2, Floats), p3 = __builtin_convertvector(e3, Floats);
      // Sum over entries of count*p^2 - 2*p*sum: the channel's error less a constant.
      Floats error = p0 * (count[0] * p0 - 2 * sums[c][0]) + p1 * (count[1] * p1 - 2 * sums[c][1]) +
                     p2 * (count[2] * p2 - 2 * sums[c][2]) + p3 * (count[3] * p3 - 2 * sums[c][3]);
      for (int lane = 0; lane < 4; ++lane) {
        if (error[lane] < bestError) bestError = error[lane], bestA = qA, bestB = qb[lane];
      }
    }
    codes0 |= bestA << kShifts[c];
    codes1 |= bestB << kShifts[c];
  }
  c0 = static_cast<std::uint16_t>(codes0);
  c1 = static_cast<std::uint16_t>(codes1);
  return true;
}

// Refits the endpoints to the indices and the indices to the endpoints while that helps.
void refine(const ColourSet& set, Candidate& best, int rounds) {
  for (int round = 0; round < rounds && best.error > 0; ++round) {
    std::uint16_t c0, c1;
    if (!roundEndpointsOptimally(set, best, c0, c1)) return;
    float before = best.error;
    score(set, c0, c1, best.fourColour, best);
    if (best.error >= before) return;
  }
}

// Moves one channel of one endpoint by one step at a time while that lowers the error.
void nudge(const ColourSet& set, Candidate& best, int rounds) {
  static constexpr struct { int shift, top; } kChannels[3] = {{11, 31}, {5, 63}, {0, 31}};
  for (int round = 0; round < rounds && best.error > 0; ++round) {
    float before = best.error;
    std::uint16_t c0 = best.c0, c1 = best.c1;
    for (int endpoint = 0; endpoint < 2; ++endpoint) {
      for (const auto& channel : kChannels) {
        for (int step : {-1, 1}) {
          std::uint16_t c = endpoint ? c1 : c0;
          int value = ((c >> channel.shift) & channel.top) + step;
          if (value < 0 || value > channel.top) continue;
          c = static_cast<std::uint16_t>((c & ~(channel.top << channel.shift)) | (value << channel.shift));
          score(set, endpoint ? c0 : c, endpoint ? c : c1, best.fourColour, best);
        }
      }
    }
    if (best.error >= before) return;
  }
}

// The mean and the principal axis of the texels' colours, by power iteration on their covariance.
Vec3 principalAxis(const ColourSet& set, Vec3& mean) {
  Floats sr = {0, 0, 0, 0}, sg = sr, sb = sr;
  for (int group = 0; group < 4; ++group) {
    sr += set.w[group] * set.r[group], sg += set.w[group] * set.g[group], sb += set.w[group] * set.b[group];
  }
  float total = static_cast<float>(set.texels);
  mean = {sumLanes(sr) / total, sumLanes(sg) / total, sumLanes(sb) / total};
  Floats xx = {0, 0, 0, 0}, xy = xx, xz = xx, yy = xx, yz = xx, zz = xx;
  for (int group = 0; group < 4; ++group) {
    Floats dx = set.r[group] - mean.x, dy = set.g[group] - mean.y, dz = set.b[group] - mean.z, w = set.w[group];
    xx += w * dx * dx, xy += w * dx * dy, xz += w * dx * dz, yy += w * dy * dy, yz += w * dy * dz, zz += w * dz * dz;
  }
  float cxx = sumLanes(xx), cxy = sumLanes(xy), cxz = sumLanes(xz), cyy = sumLanes(yy), cyz = sumLanes(yz),
        czz = sumLanes(zz);
  // Start from the covariance's largest row, which is never orthogonal to the axis.
  Vec3 axis = cxx >= cyy && cxx >= czz ? Vec3{cxx, cxy, cxz} : cyy >= czz ? Vec3{cxy, cyy, cyz} : Vec3{cxz, cyz, czz};
  for (int i = 0; i < 4; ++i) {
    Vec3 next{cxx * axis.x + cxy * axis.y + cxz * axis.z, cxy * axis.x + cyy * axis.y + cyz * axis.z,
              cxz * axis.x + cyz * axis.y + czz * axis.z};
    float length = std::max({std::fabs(next.x), std::fabs(next.y), std::fabs(next.z)});
    if (length < 1e-12f) break;
    axis = {next.x / length, next.y / length, next.z / length};
  }
  float norm = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (norm < 1e-12f) return {0.57735f, 0.57735f, 0.57735f};
  return {axis.x / norm, axis.y / norm, axis.z / norm};
}

// The endpoints at the colours' extremes along the axis, pulled in slightly, as the first fit.
void axisFit(const ColourSet& set, const Vec3& mean, const Vec3& axis, bool fourColour, Candidate& best) {
  Floats low = {1e9f, 1e9f, 1e9f, 1e9f}, high = -low;
  for (int group = 0; group < 4; ++group) {
    Floats t = (set.r[group] - mean.x) * axis.x + (set.g[group] - mean.y) * axis.y + (set.b[group] - mean.z) * axis.z;
    Ints counts = set.w[group] > 0;
    low = counts && t < low ? t : low;
    high = counts && t > high ? t : high;
  }
  float lowest = std::min(std::min(low[0], low[1]), std::min(low[2], low[3]));
  float highest = std::max(std::max(high[0], high[1]), std::max(high[2], high[3]));
  float inset = (highest - lowest) / 16.0f;
  lowest += inset;
  highest -= inset;
  Vec3 e0{mean.x + axis.x * highest, mean.y + axis.y * highest, mean.z + axis.z * highest};
  Vec3 e1{mean.x + axis.x * lowest, mean.y + axis.y * lowest, mean.z + axis.z * lowest};
  score(set, roundTo565(e0), roundTo565(e1), fourColour, best);
}

// Effort by how far a fit is from good, as squared error per texel of the cheap fit: above the
// first, the splits near the fit's own are tried; above the second, every endpoint channel is
// nudged. Tuned on real textures: trying every split of the blocks that fit worst gained 0.03 dB
// for a third of the speed, and nudging three-colour fits gained nothing.
constexpr int kLocalSplitsErrorPerTexel = 1;
constexpr int kLocalSplitsRadius = 1;
constexpr int kNudgeErrorPerTexel = 16;

// Tries the splits of the distinct colours, sorted along the axis, into runs that take the
// palette's entries in order, and rates each split by the error of its least-squares endpoints
// snapped to the 5:6:5 grid. The few best splits are then scored exactly. With a radius, only
// the splits whose run ends lie that close to those of best's indices are tried; with -1, all.
void clusterFit(const ColourSet& set, const Vec3& axis, bool fourColour, Candidate& best, int radius) {
  Rgb colours[16];
  float weights[16];
  int texelOf[16];
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    if (set.w[i / 4][i % 4] == 0) continue;
    Rgb c{static_cast<int>(set.r[i / 4][i % 4]), static_cast<int>(set.g[i / 4][i % 4]),
          static_cast<int>(set.b[i / 4][i % 4])};
    int at = 0;
    while (at < n && (colours[at].r != c.r || colours[at].g != c.g || colours[at].b != c.b)) ++at;
    if (at == n) colours[n] = c, texelOf[n] = i, weights[n++] = 0;
    weights[at] += 1;
  }
  int order[16];
  float keys[16];
  for (int p = 0; p < n; ++p) {
    order[p] = p;
    keys[p] = colours[p].r * axis.x + colours[p].g * axis.y + colours[p].b * axis.z;
  }
  std::sort(order, order + n, [&](int a, int b) { return keys[a] > keys[b]; });
  // Prefix sums of count and colour, in axis order.
  // Room past the end for the lanes that run beyond the last split.
  float w[20] = {}, sx[20] = {}, sy[20] = {}, sz[20] = {};
  for (int i = 0; i < n; ++i) {
    const Rgb& c = colours[order[i]];
    float weight = weights[order[i]];
    w[i + 1] = w[i] + weight;
    sx[i + 1] = sx[i] + weight * c.r, sy[i + 1] = sy[i] + weight * c.g, sz[i + 1] = sz[i] + weight * c.b;
  }
  constexpr int kKept = 3;
  struct Split {
    float error = 1e30f;
    Vec3 e0, e1;
  } kept[kKept];
  constexpr float grid5 = 31.0f / 255.0f, grid6 = 63.0f / 255.0f;
  auto snap = [](float v, float grid) {
    return static_cast<float>(static_cast<int>(std::clamp(v, 0.0f, 255.0f) * grid + 0.5f)) / grid;
  };
  auto consider = [&](float aa, float bb, float ab, const Vec3& ax, const Vec3& bx) {
    float det = aa * bb - ab * ab;
    if (det < 1e-4f) return;
    float inv = 1.0f / det;
    Vec3 e0{snap((bb * ax.x - ab * bx.x) * inv, grid5), snap((bb * ax.y - ab * bx.y) * inv, grid6),
            snap((bb * ax.z - ab * bx.z) * inv, grid5)};
    Vec3 e1{snap((aa * bx.x - ab * ax.x) * inv, grid5), snap((aa * bx.y - ab * ax.y) * inv, grid6),
            snap((aa * bx.z - ab * ax.z) * inv, grid5)};
    // The squared error of the split with these endpoints, less the colours' own squares.
    float error = aa * (e0.x * e0.x + e0.y * e0.y + e0.z * e0.z) + bb * (e1.x * e1.x + e1.y * e1.y + e1.z * e1.z) +
                  2 * ab * (e0.x * e1.x + e0.y * e1.y + e0.z * e1.z) - 2 * (e0.x * ax.x + e0.y * ax.y + e0.z * ax.z) -
                  2 * (e1.x * bx.x + e1.y * bx.y + e1.z * bx.z);
    if (error >= kept[kKept - 1].error) return;
    int at = kKept - 1;
    while (at > 0 && kept[at - 1].error > error) kept[at] = kept[at - 1], --at;
    kept[at] = {error, e0, e1};
  };
  // Where best's runs end: its colours counted by entry, in the order the runs take them.
  int ends[3] = {0, 0, 0};
  for (int p = 0; p < n; ++p) {
    int entry = best.indices[texelOf[p] / 4][texelOf[p] % 4];
    if (entry == 0) ++ends[0], ++ends[1], ++ends[2];
    if (entry == 2) ++ends[1], ++ends[2];
    if (entry == 3 && fourColour) ++ends[2];
  }
  auto from = [&](int run, int floor) { return radius < 0 ? floor : std::max(floor, ends[run] - radius); };
  auto to = [&](int run) { return radius < 0 ? n : std::min(n, ends[run] + radius); };
  for (int i = from(0, 0); i <= to(0); ++i) {
    for (int j = from(1, i); j <= to(1); ++j) {
      if (!fourColour) {
        // Three colours: [0,i) endpoint 0, [i,j) the half, [j,n) endpoint 1.
        float nh = w[j] - w[i];
        Vec3 sh{sx[j] - sx[i], sy[j] - sy[i], sz[j] - sz[i]};
        consider(w[i] + 0.25f * nh, w[n] - w[j] + 0.25f * nh, 0.25f * nh,
                 {sx[i] + 0.5f * sh.x, sy[i] + 0.5f * sh.y, sz[i] + 0.5f * sh.z},
                 {sx[n] - sx[j] + 0.5f * sh.x, sy[n] - sy[j] + 0.5f * sh.y, sz[n] - sz[j] + 0.5f * sh.z});
        continue;
      }
      // Four colours: [0,i) endpoint 0, [i,j) two thirds of it, [j,k) one third, [k,n) endpoint 1;
      // four values of k side by side.
      const float n2 = w[j] - w[i];
      const Vec3 s2{sx[j] - sx[i], sy[j] - sy[i], sz[j] - sz[i]};
      const int kLast = to(2);
      for (int k = from(2, j); k <= kLast; k += 4) {
        Floats wk, xk, yk, zk;
        std::memcpy(&wk, w + k, sizeof wk), std::memcpy(&xk, sx + k, sizeof xk);
        std::memcpy(&yk, sy + k, sizeof yk), std::memcpy(&zk, sz + k, sizeof zk);
        Floats n3 = wk - w[j];
        Floats aa = w[i] + (4.0f / 9) * n2 + (1.0f / 9) * n3;
        Floats bb = (w[n] - wk) + (1.0f / 9) * n2 + (4.0f / 9) * n3;
        Floats ab = (2.0f / 9) * (n2 + n3);
        Floats axr = sx[i] + (2.0f / 3) * s2.x + (1.0f / 3) * (xk - sx[j]);
        Floats axg = sy[i] + (2.0f / 3) * s2.y + (1.0f / 3) * (yk - sy[j]);
        Floats axb = sz[i] + (2.0f / 3) * s2.z + (1.0f / 3) * (zk - sz[j]);
        Floats bxr = (sx[n] - xk) + (1.0f / 3) * s2.x + (2.0f / 3) * (xk - sx[j]);
        Floats bxg = (sy[n] - yk) + (1.0f / 3) * s2.y + (2.0f / 3) * (yk - sy[j]);
        Floats bxb = (sz[n] - zk) + (1.0f / 3) * s2.z + (2.0f / 3) * (zk - sz[j]);
        Floats det = aa * bb - ab * ab;
        Ints usable = det > 1e-4f;
        Floats inv = usable ? 1.0f / det : Floats{0, 0, 0, 0};
        auto snapLanes = [](Floats v, float grid) {
          v = v < 0.0f ? Floats{0, 0, 0, 0} : v;
          v = v > 255.0f ? Floats{255, 255, 255, 255} : v;
          return __builtin_convertvector(__builtin_convertvector(v * grid + 0.5f, Ints), Floats) / grid;
        };
        Floats e0r = snapLanes((bb * axr - ab * bxr) * inv, grid5), e0g = snapLanes((bb * axg - ab * bxg) * inv, grid6),
               e0b = snapLanes((bb * axb - ab * bxb) * inv, grid5);
        Floats e1r = snapLanes((aa * bxr - ab * axr) * inv, grid5), e1g = snapLanes((aa * bxg - ab * axg) * inv, grid6),
               e1b = snapLanes((aa * bxb - ab * axb) * inv, grid5);
        Floats error = aa * (e0r * e0r + e0g * e0g + e0b * e0b) + bb * (e1r * e1r + e1g * e1g + e1b * e1b) +
                       2 * ab * (e0r * e1r + e0g * e1g + e0b * e1b) - 2 * (e0r * axr + e0g * axg + e0b * axb) -
                       2 * (e1r * bxr + e1g * bxg + e1b * bxb);
        for (int lane = 0; lane < 4 && k + lane <= kLast; ++lane) {
          if (!usable[lane] || error[lane] >= kept[kKept - 1].error) continue;
          int at = kKept - 1;
          while (at > 0 && kept[at - 1].error > error[lane]) kept[at] = kept[at - 1], --at;
          kept[at] = {error[lane], {e0r[lane], e0g[lane], e0b[lane]}, {e1r[lane], e1g[lane], e1b[lane]}};
        }
      }
    }
  }
  for (const Split& split : kept) {
    if (split.error < 1e30f) score(set, roundTo565(split.e0), roundTo565(split.e1), fourColour, best);
  }
}

// One colour for every texel, from the tables.
void singleColourFit(const ColourSet& set, bool fourColour, Candidate& best) {
  const Tables& t = tables();
  const Rgb& c = set.first;
  const auto& r = fourColour ? t.third5[c.r] : t.half5[c.r];
  const auto& g = fourColour ? t.third6[c.g] : t.half6[c.g];
  const auto& b = fourColour ? t.third5[c.b] : t.half5[c.b];
  score(set, pack565(r.first, g.first, b.first), pack565(r.second, g.second, b.second), fourColour, best);
}

// The best candidate in one mode; a quick one skips the nudge.
Candidate fitColours(const ColourSet& set, bool fourColour, bool quick = false) {
  Candidate best;
  if (set.oneColour) {
    singleColourFit(set, fourColour, best);
    return best;
  }
  Vec3 mean;
  Vec3 axis = principalAxis(set, mean);
  axisFit(set, mean, axis, fourColour, best);
  refine(set, best, 3);
  const float texels = static_cast<float>(set.texels);
  if (best.error > kLocalSplitsErrorPerTexel * texels) {
    clusterFit(set, axis, fourColour, best, kLocalSplitsRadius);
    refine(set, best, 2);
  }
  if (quick) return best;
  if (best.error > kNudgeErrorPerTexel * texels) nudge(set, best, 4);
  return best;
}

void writeColourBlock(const ColourSet& set, Candidate chosen, bool dxt1, std::uint8_t* block) {
  std::uint8_t indices[16];
  for (int i = 0; i < 16; ++i) {
    indices[i] = set.transparent[i] ? 3 : set.w[i / 4][i % 4] > 0 ? static_cast<std::uint8_t>(chosen.indices[i / 4][i % 4]) : 0;
  }
  if (chosen.fourColour && chosen.c0 < chosen.c1) {
    std::swap(chosen.c0, chosen.c1);
    for (std::uint8_t& index : indices) index ^= 1;  // 0<->1, 2<->3
  } else if (chosen.fourColour && chosen.c0 == chosen.c1 && dxt1) {
    // Equal endpoints decode as three colours in DXT1; every entry but 3 is then the one colour.
    for (std::uint8_t& index : indices) index = 0;
  } else if (!chosen.fourColour && chosen.c0 > chosen.c1) {
    std::swap(chosen.c0, chosen.c1);
    for (std::uint8_t& index : indices) {
      if (index < 2) index ^= 1;
    }
  }
  block[0] = static_cast<std::uint8_t>(chosen.c0);
  block[1] = static_cast<std::uint8_t>(chosen.c0 >> 8);
  block[2] = static_cast<std::uint8_t>(chosen.c1);
  block[3] = static_cast<std::uint8_t>(chosen.c1 >> 8);
  for (int row = 0; row < 4; ++row) {
    block[4 + row] = static_cast<std::uint8_t>(indices[row * 4] | (indices[row * 4 + 1] << 2) |
                                               (indices[row * 4 + 2] << 4) | (indices[row * 4 + 3] << 6));
  }
}

void encodeColourBlock(const std::uint8_t rgba[64], unsigned mask, bool dxt1, std::uint8_t* block) {
  ColourSet set = gatherColours(rgba, mask, dxt1);
  if (set.texels == 0) {
    // Every texel transparent: three-colour mode, all entry 3.
    std::memset(block, 0, 4);
    std::memset(block + 4, 0xFF, 4);
    return;
  }
  Candidate chosen;
  if (!set.anyTransparent) chosen = fitColours(set, true);
  // Three colours are a must with transparent texels, and a chance for every other block that is
  // not exact yet: a half between two endpoints may hit a colour that no third can.
  if (dxt1 && (set.anyTransparent || chosen.error > 0)) {
    Candidate three = fitColours(set, false, !set.anyTransparent);
    if (three.error < chosen.error) chosen = three;
  }
  writeColourBlock(set, chosen, dxt1, block);
}

// DXT5 alpha: two endpoints and 3-bit indices. With a0 > a1 the entries step evenly from a0 to
// a1; otherwise four steps between them, then 0 and 255.
void alphaPalette(int a0, int a1, int palette[8]) {
  palette[0] = a0;
  palette[1] = a1;
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) palette[1 + i] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (int i = 1; i <= 4; ++i) palette[1 + i] = ((5 - i) * a0 + i * a1) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
}

int scoreAlpha(const int alphas[16], unsigned mask, int a0, int a1, std::uint8_t indices[16]) {
  int palette[8];
  alphaPalette(a0, a1, palette);
  int error = 0;
  for (int i = 0; i < 16; ++i) {
    indices[i] = 0;
    if (!(mask & (1u << i))) continue;
    int bestDistance = INT32_MAX;
    for (int e = 0; e < 8; ++e) {
      int d = (alphas[i] - palette[e]) * (alphas[i] - palette[e]);
      if (d < bestDistance) bestDistance = d, indices[i] = static_cast<std::uint8_t>(e);
    }
    error += bestDistance;
  }
  return error;
}

void encodeDxt5Alpha(const std::uint8_t rgba[64], unsigned mask, std::uint8_t* block) {
  int alphas[16];
  int low = 255, high = 0, innerLow = 255, innerHigh = 0;
  for (int i = 0; i < 16; ++i) {
    alphas[i] = rgba[4 * i + 3];
    if (!(mask & (1u << i))) continue;
    low = std::min(low, alphas[i]);
    high = std::max(high, alphas[i]);
    if (alphas[i] != 0 && alphas[i] != 255) {
      innerLow = std::min(innerLow, alphas[i]);
      innerHigh = std::max(innerHigh, alphas[i]);
    }
  }
  int bestA0 = low, bestA1 = low, bestError = INT32_MAX;
  std::uint8_t indices[16], bestIndices[16] = {};
  auto tryPair = [&](int a0, int a1) {
    int error = scoreAlpha(alphas, mask, a0, a1, indices);
    if (error < bestError) {
      bestError = error, bestA0 = a0, bestA1 = a1;
      std::copy(indices, indices + 16, bestIndices);
    }
  };
  if (low == high) {
    tryPair(low, low);
  } else {
    // Eight steps between the extremes, pulled in by a little where that helps.
    for (int in0 = 0; in0 <= 2; ++in0) {
      for (int in1 = 0; in1 <= 2; ++in1) {
        if (high - in0 > low + in1) tryPair(high - in0, low + in1);
      }
    }
    // Six steps between the inner values, with 0 and 255 exact.
    if (innerLow <= innerHigh) tryPair(innerLow, innerHigh);
  }
  block[0] = static_cast<std::uint8_t>(bestA0);
  block[1] = static_cast<std::uint8_t>(bestA1);
  std::uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= std::uint64_t{bestIndices[i]} << (3 * i);
  for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// DXT3 alpha: 4 bits a texel, the nearest of the sixteen steps.
void encodeDxt3Alpha(const std::uint8_t rgba[64], std::uint8_t* block) {
  for (int i = 0; i < 8; ++i) {
    int low = (rgba[8 * i + 3] + 8) / 17, high = (rgba[8 * i + 7] + 8) / 17;
    block[i] = static_cast<std::uint8_t>(low | (high << 4));
  }
}

}  // namespace

void encodeBlock(D3DFORMAT format, const std::uint8_t rgba[64], unsigned mask, std::uint8_t* block) {
  switch (format) {
    case D3DFMT_DXT3:
      encodeDxt3Alpha(rgba, block);
      encodeColourBlock(rgba, mask, false, block + 8);
      break;
    case D3DFMT_DXT5:
      encodeDxt5Alpha(rgba, mask, block);
      encodeColourBlock(rgba, mask, false, block + 8);
      break;
    default: encodeColourBlock(rgba, mask, true, block); break;
  }
}
