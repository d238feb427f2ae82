#include "tone_map.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace facepose {
namespace {

constexpr double kReferenceWhiteNits = 203;
constexpr double kKnee = 0.8;  // of reference white, in linear light

double pqNits(double n) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(n, 1 / m2);
  return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

double hlgNits(double e) {
  constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991073;
  const double scene = e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
  return 1000 * std::pow(scene, 1.2);
}

// BT.2020's primaries to BT.709's, in linear light (ITU-R BT.2087).
constexpr float kToBt709[3][3] = {
    {1.6605f, -0.5876f, -0.0728f},
    {-0.1246f, 1.1329f, -0.0083f},
    {-0.0182f, -0.1006f, 1.1187f},
};

}  // namespace

double displayNits(double signal, Transfer transfer) {
  const double s = std::clamp(signal, 0.0, 1.0);
  switch (transfer) {
    case Transfer::Pq:
      return pqNits(s);
    case Transfer::Hlg:
      return hlgNits(s);
    case Transfer::Sdr:
      break;
  }
  return 100 * std::pow(s, 2.4);
}

double sdrLight(double nits) {
  const double x = std::max(nits, 0.0) / kReferenceWhiteNits;
  // Slope 1 through the knee, approaching 1 far above it.
  const double excess = x - kKnee;
  return excess <= 0 ? x : kKnee + (1 - kKnee) * excess / (excess + (1 - kKnee));
}

double sdrSignal(double light) { return std::pow(std::clamp(light, 0.0, 1.0), 1 / 2.4); }

namespace {

// The index into HdrToSdr::level of light: its float's sign, exponent and
// first 7 bits of mantissa, counted from 2^-22. Negative light (outside
// BT.709's colours) falls below 0, light of 1 or more above the last.
int levelIndex(float light) {
  uint32_t bits;
  std::memcpy(&bits, &light, sizeof bits);
  constexpr int kFirst = (127 - kLightOctaves) * kLightStepsPerOctave;
  const int index = static_cast<int32_t>(bits) / (1 << 16) - kFirst;
  return std::clamp(index, 0, kLightOctaves * kLightStepsPerOctave);
}

}  // namespace

HdrToSdr hdrToSdr(Transfer transfer, bool bt2020Colours) {
  HdrToSdr t;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) t.toBt709[i][k] = bt2020Colours ? kToBt709[i][k] : static_cast<float>(i == k);
  for (size_t i = 0; i < t.light.size(); ++i)
    t.light[i] = static_cast<float>(sdrLight(displayNits(static_cast<double>(i) / (t.light.size() - 1), transfer)));
  // Each entry is the level of the middle of its step; the first holds all
  // light below 2^-22, the last 1 and more.
  for (size_t i = 1; i + 1 < t.level.size(); ++i) {
    const double light = std::ldexp(1 + (0.5 + i % kLightStepsPerOctave) / kLightStepsPerOctave,
                                    static_cast<int>(i / kLightStepsPerOctave) - kLightOctaves);
    t.level[i] = static_cast<uint8_t>(std::lround(sdrSignal(light) * 255));
  }
  t.level.back() = 255;
  return t;
}

void toSdrBgra(const uint16_t* green, const uint16_t* blue, const uint16_t* red, int width, uint8_t* bgra,
               const HdrToSdr& t) {
  // Local copies: the byte stores below may alias anything, and would make
  // the compiler read the tables' places again for every pixel. No branch
  // within (neighbouring pixels of different colours would mispredict).
  const float* const light = t.light.data();
  const uint8_t* const level = t.level.data();
  const std::array<std::array<float, 3>, 3> m = t.toBt709;
  for (int x = 0; x < width; ++x) {
    const float r = light[red[x] & 1023], g = light[green[x] & 1023], b = light[blue[x] & 1023];
    uint8_t* p = bgra + 4 * static_cast<ptrdiff_t>(x);
    p[0] = level[levelIndex(m[2][0] * r + m[2][1] * g + m[2][2] * b)];
    p[1] = level[levelIndex(m[1][0] * r + m[1][1] * g + m[1][2] * b)];
    p[2] = level[levelIndex(m[0][0] * r + m[0][1] * g + m[0][2] * b)];
    p[3] = 255;
  }
}

}  // namespace facepose
