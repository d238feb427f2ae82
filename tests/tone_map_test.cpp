#include "tone_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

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

// The 10-bit level whose linear light in `t` is nearest to `light`.
uint16_t nearestLevel(const HdrToSdr& t, double light) {
  int best = 0;
  for (int i = 0; i < 1024; ++i)
    if (std::abs(t.light[i] - light) < std::abs(t.light[best] - light)) best = i;
  return static_cast<uint16_t>(best);
}

TEST(ToneMap, PixelsBecomeSdrBgra) {
  // Planes of 10-bit samples, as FFmpeg's GBRP10 gives them.
  struct Pixel {
    uint16_t r, g, b;
  };
  auto convert = [](const std::vector<Pixel>& pixels, const HdrToSdr& tables) {
    std::vector<uint16_t> r, g, b;
    for (const Pixel& p : pixels) {
      r.push_back(p.r);
      g.push_back(p.g);
      b.push_back(p.b);
    }
    std::vector<uint8_t> bgra(pixels.size() * 4);
    toSdrBgra(g.data(), b.data(), r.data(), static_cast<int>(pixels.size()), bgra.data(), tables);
    return bgra;
  };
  const uint16_t white = 595;  // PQ's reference white, 203 cd/m2, at 10 bits
  // BT.709's pure red, at a tenth of reference white, written in BT.2020's
  // colours (BT.2087's matrix) and PQ.
  const HdrToSdr pq = hdrToSdr(Transfer::Pq, true);
  auto pqLevel = [&](double light) { return nearestLevel(pq, light); };
  const Pixel red{pqLevel(0.6274 * 0.1), pqLevel(0.0691 * 0.1), pqLevel(0.0164 * 0.1)};
  const auto bytes = convert({{white, white, white}, {0, 0, 0}, red, {1023, 1023, 1023}}, pq);
  const int whiteLevel = static_cast<int>(std::lround(sdrSignal(0.9) * 255));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(bytes[c], whiteLevel, 1) << c;  // grey stays grey
  for (int c = 0; c < 3; ++c) EXPECT_EQ(bytes[4 + c], 0) << c;
  // Unconverted, green and blue would be 32 and 17.
  EXPECT_LE(bytes[8], 8);  // blue
  EXPECT_LE(bytes[9], 8);  // green
  EXPECT_NEAR(bytes[10], std::lround(sdrSignal(0.1) * 255), 2);
  for (int c = 0; c < 3; ++c) EXPECT_GE(bytes[12 + c], 250) << c;  // the brightest light is near white
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i * 4 + 3], 255) << i;

  // HLG's OOTF scales a pixel's channels alike, by its luminance: the ratio
  // of red to green light is the scene's (a scaling of each channel on its
  // own, E^1.2, would make it 1.4 times the scene's: more saturated).
  const HdrToSdr hlg = hdrToSdr(Transfer::Hlg, false);
  auto hlgLevel = [&](double scene) { return nearestLevel(hlg, scene); };
  const Pixel reddish{hlgLevel(0.1), hlgLevel(0.02), hlgLevel(0.02)};
  const auto shown = convert({reddish}, hlg);
  auto lightOf = [](uint8_t level) { return std::pow(level / 255.0, 2.4); };
  const double sceneRatio = hlg.light[reddish.r] / hlg.light[reddish.g];
  EXPECT_NEAR(lightOf(shown[2]) / lightOf(shown[1]) / sceneRatio, 1, 0.06);
  EXPECT_NEAR(shown[1], shown[0], 1);  // green and blue alike
  // Display light: 1000 cd/m2 x luminance^0.2 x scene light, over reference white.
  const double luminance = 0.2126 * hlg.light[reddish.r] + 0.7152 * hlg.light[reddish.g] + 0.0722 * hlg.light[reddish.b];
  EXPECT_NEAR(shown[2], std::lround(sdrSignal(1000 * std::pow(luminance, 0.2) * hlg.light[reddish.r] / 203) * 255), 1);
  // The same in BT.2020's colours, as phones store it: a grey pixel's gain
  // comes from BT.2020's weights (they add up to 1, so a grey's luminance is
  // its light), and a reddish one keeps its hue after the conversion.
  const HdrToSdr hlg2020 = hdrToSdr(Transfer::Hlg, true);
  const auto grey2020 = convert({{700, 700, 700}}, hlg2020);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(grey2020[c], std::lround(sdrSignal(sdrLight(displayNits(700 / 1023.0, Transfer::Hlg))) * 255), 1) << c;
  const auto reddish2020 = convert({reddish}, hlg2020);
  const double y2020 = 0.2627 * hlg.light[reddish.r] + 0.6780 * hlg.light[reddish.g] + 0.0593 * hlg.light[reddish.b];
  const double k = 1000 * std::pow(y2020, 0.2) / 203;
  const double redLight = k * (1.6605 * hlg.light[reddish.r] - 0.5876 * hlg.light[reddish.g] - 0.0728 * hlg.light[reddish.b]);
  EXPECT_NEAR(reddish2020[2], std::lround(sdrSignal(sdrLight(redLight * 203)) * 255), 1);
  // A grey is the curve's own: as displayNits gives it.
  const auto hlgGrey = convert({{700, 700, 700}}, hlg);
  EXPECT_NEAR(hlgGrey[1], std::lround(sdrSignal(sdrLight(displayNits(700 / 1023.0, Transfer::Hlg))) * 255), 1);

  // Every level of a grey ramp is within a level of the exact value, and the
  // ramp never steps down.
  std::vector<Pixel> ramp;
  for (uint16_t v = 0; v < 1024; ++v) ramp.push_back({v, v, v});
  const auto grey = convert(ramp, pq);
  for (size_t i = 0; i < ramp.size(); ++i) {
    EXPECT_NEAR(grey[i * 4 + 1], std::lround(sdrSignal(sdrLight(pq.light[i] * 203)) * 255), 1) << i;
    if (i > 0) {
      EXPECT_GE(grey[i * 4 + 1], grey[(i - 1) * 4 + 1]) << i;
    }
  }
}

}  // namespace
}  // namespace facepose
