#include "tone_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace facepose {
namespace {

TEST(ToneMap, DisplayLightOfTheHdrCurves) {
  // Reference points of ITU-R BT.2408 and the curves' ends.
  struct Case {
    Transfer transfer;
    double signal, nits, tolerance;
  } cases[] = {
      {Transfer::Pq, 0, 0, 1e-9},      {Transfer::Pq, 0.5081, 100, 0.5},  {Transfer::Pq, 0.5807, 203, 1},
      {Transfer::Pq, 1, 10000, 1e-6},  {Transfer::Pq, 1.5, 10000, 1e-6},  {Transfer::Hlg, 0, 0, 1e-9},
      {Transfer::Hlg, 0.75, 203, 1.5}, {Transfer::Hlg, 1, 1000, 0.5},     {Transfer::Sdr, 1, 100, 1e-9},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(displayNits(c.signal, c.transfer), c.nits, c.tolerance) << static_cast<int>(c.transfer) << " " << c.signal;
}

TEST(ToneMap, MidTonesKeptAndHighlightsRolledOff) {
  EXPECT_DOUBLE_EQ(sdrLight(0), 0);
  EXPECT_NEAR(sdrLight(0.5 * 203), 0.5, 1e-12);  // a face in ordinary light: as it is
  EXPECT_NEAR(sdrLight(203), 0.9, 1e-12);        // reference white
  double previous = 0;
  for (double nits = 1; nits <= 10000; nits *= 1.1) {
    const double light = sdrLight(nits);
    EXPECT_GT(light, previous) << nits;  // no two highlights merged
    EXPECT_LT(light, 1) << nits;
    previous = light;
  }
  EXPECT_NEAR(sdrSignal(0.5), 0.7492, 1e-4);  // shown as light 0.5 on a display of gamma 2.4
}

TEST(ToneMap, PixelsBecomeSdrBgra) {
  // 10-bit words, blue in the low bits: what FFmpeg gives for X2RGB10LE.
  auto word = [](uint32_t r, uint32_t g, uint32_t b) { return (r << 20) | (g << 10) | b | (3u << 30); };
  auto pixels = [](const std::array<uint32_t, 4>& words) {
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < words.size(); ++i)
      for (size_t k = 0; k < 4; ++k) bytes[i * 4 + k] = static_cast<uint8_t>(words[i] >> (8 * k));
    return bytes;
  };
  const uint32_t white = 595;  // PQ's reference white, 203 cd/m2, at 10 bits
  // BT.709's pure red, at a tenth of reference white, written in BT.2020's
  // colours (BT.2087's matrix) and PQ.
  const HdrToSdr pq = hdrToSdr(Transfer::Pq, true);
  auto pqLevel = [&](double light) {
    int best = 0;
    for (int i = 0; i < 1024; ++i)
      if (std::abs(pq.light[i] - light) < std::abs(pq.light[best] - light)) best = i;
    return static_cast<uint32_t>(best);
  };
  const uint32_t redR = pqLevel(0.6274 * 0.1), redG = pqLevel(0.0691 * 0.1), redB = pqLevel(0.0164 * 0.1);
  auto bytes = pixels({word(white, white, white), word(0, 0, 0), word(redR, redG, redB), word(1023, 1023, 1023)});
  toSdrBgra(bytes.data(), 4, pq);
  const int whiteLevel = static_cast<int>(std::lround(sdrSignal(0.9) * 255));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(bytes[c], whiteLevel, 1) << c;  // grey stays grey
  for (int c = 0; c < 3; ++c) EXPECT_EQ(bytes[4 + c], 0) << c;
  // Unconverted, green and blue would be 32 and 17.
  EXPECT_LE(bytes[8], 8);  // blue
  EXPECT_LE(bytes[9], 8);  // green
  EXPECT_NEAR(bytes[10], std::lround(sdrSignal(0.1) * 255), 2);
  for (int c = 0; c < 3; ++c) EXPECT_GE(bytes[12 + c], 250) << c;  // the brightest light is near white
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i * 4 + 3], 255) << i;

  // Without BT.2020's colours the channels are mapped alone.
  const HdrToSdr plain = hdrToSdr(Transfer::Hlg, false);
  bytes = pixels({word(700, 300, 100), 0, 0, 0});
  toSdrBgra(bytes.data(), 1, plain);
  EXPECT_EQ(bytes[2], std::lround(sdrSignal(plain.light[700]) * 255));
  EXPECT_EQ(bytes[1], std::lround(sdrSignal(plain.light[300]) * 255));
  EXPECT_NEAR(bytes[0], std::lround(sdrSignal(plain.light[100]) * 255), 1);
}

}  // namespace
}  // namespace facepose
