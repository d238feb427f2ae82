#include "tone_map.h"

#include <algorithm>
#include <array>
#include <tuple>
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

// HLG's inverse OETF: scene light in [0, 1].
double hlgScene(double e) {
  constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991073;
  return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

constexpr double kHlgPeakNits = 1000;
constexpr double kHlgGamma = 1.2;  // the OOTF's system gamma for a 1000 cd/m2 display

double hlgNits(double e) { return kHlgPeakNits * std::pow(hlgScene(e), kHlgGamma); }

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

// The index of `v` into a table of `size` entries by float bits: its sign,
// exponent and first 7 bits of mantissa, counted from 2^-22, clamped to
// [0, size - 1]. Negative values (light outside BT.709's colours) land on
// the first entry, values past the table's top on the last.
int floatIndex(float v, int size) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  constexpr int kFirst = (127 - kOctavesBelowOne) * kLightStepsPerOctave;
  // An arithmetic shift: negative values stay negative.
  const int index = (static_cast<int32_t>(bits) >> 16) - kFirst;
  return std::clamp(index, 0, size - 1);
}

// The value in the middle of the step of table entry `i` (i >= 1).
double stepMiddle(size_t i) {
  return std::ldexp(1 + (0.5 + static_cast<double>(i % kLightStepsPerOctave)) / kLightStepsPerOctave,
                    static_cast<int>(i / kLightStepsPerOctave) - kOctavesBelowOne);
}

// BT.2020's and BT.709's luminance weights.
constexpr std::array<float, 3> kBt2020Luminance{0.2627f, 0.6780f, 0.0593f};
constexpr std::array<float, 3> kBt709Luminance{0.2126f, 0.7152f, 0.0722f};

}  // namespace

HdrToSdr hdrToSdr(Transfer transfer, bool bt2020Colours) {
  HdrToSdr t;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) t.toBt709[i][k] = bt2020Colours ? kToBt709[i][k] : static_cast<float>(i == k);
  t.luminance = bt2020Colours ? kBt2020Luminance : kBt709Luminance;
  const bool hlg = transfer == Transfer::Hlg;
  t.scaled = hlg;
  for (size_t i = 0; i < t.light.size(); ++i) {
    const double signal = static_cast<double>(i) / (t.light.size() - 1);
    t.light[i] = static_cast<float>(hlg ? hlgScene(signal) : displayNits(signal, transfer) / kReferenceWhiteNits);
  }
  // The first entry holds all below its step's top (2^-22 x (1 + 1/128)),
  // the last all from its step up.
  for (size_t i = 0; i < t.gain.size(); ++i) {
    const double y = i == 0 ? std::ldexp(1.0, -kOctavesBelowOne) : std::min(stepMiddle(i), 1.0);
    t.gain[i] = static_cast<float>(hlg ? kHlgPeakNits * std::pow(y, kHlgGamma - 1) / kReferenceWhiteNits : 1.0);
  }
  for (size_t i = 1; i + 1 < t.level.size(); ++i)
    t.level[i] = static_cast<uint8_t>(std::lround(sdrSignal(sdrLight(stepMiddle(i) * kReferenceWhiteNits)) * 255));
  t.level.back() = 255;
  return t;
}

namespace {

// One row; `scaled`: HLG's OOTF, a gain by the pixel's luminance (PQ's is 1).
template <bool scaled>
void convertRow(const uint16_t* green, const uint16_t* blue, const uint16_t* red, int width, uint8_t* bgra,
                const HdrToSdr& t) {
  // Local copies: the byte stores below may alias anything, and would make
  // the compiler read the tables' places again for every pixel. No branch
  // within (neighbouring pixels of different colours would mispredict).
  const float* const light = t.light.data();
  const float* const gain = t.gain.data();
  const uint8_t* const level = t.level.data();
  constexpr int kGains = static_cast<int>(std::tuple_size_v<decltype(t.gain)>);
  constexpr int kLevels = static_cast<int>(std::tuple_size_v<decltype(t.level)>);
  const std::array<float, 3> w = t.luminance;
  const std::array<std::array<float, 3>, 3> m = t.toBt709;
  for (int x = 0; x < width; ++x) {
    const float r = light[red[x] & 1023], g = light[green[x] & 1023], b = light[blue[x] & 1023];
    float r709 = m[0][0] * r + m[0][1] * g + m[0][2] * b;
    float g709 = m[1][0] * r + m[1][1] * g + m[1][2] * b;
    float b709 = m[2][0] * r + m[2][1] * g + m[2][2] * b;
    if constexpr (scaled) {
      // The gain scales all three alike, so it may come after the matrix
      // (and its lookup run beside it).
      const float k = gain[floatIndex(w[0] * r + w[1] * g + w[2] * b, kGains)];
      r709 *= k;
      g709 *= k;
      b709 *= k;
    }
    uint8_t* p = bgra + 4 * static_cast<ptrdiff_t>(x);
    p[0] = level[floatIndex(b709, kLevels)];
    p[1] = level[floatIndex(g709, kLevels)];
    p[2] = level[floatIndex(r709, kLevels)];
    p[3] = 255;
  }
}

}  // namespace

void toSdrBgra(const uint16_t* green, const uint16_t* blue, const uint16_t* red, int width, uint8_t* bgra,
               const HdrToSdr& t) {
  if (t.scaled)
    convertRow<true>(green, blue, red, width, bgra, t);
  else
    convertRow<false>(green, blue, red, width, bgra, t);
}

}  // namespace facepose
