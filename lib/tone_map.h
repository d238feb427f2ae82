// HDR video brought to the look of ordinary (SDR) video. A phone filming in
// HDR stores 10-bit PQ or HLG signal with BT.2020's colours; shown as SDR
// without this, the picture is dim and flat (PQ) or pale (HLG), and the
// detectors, trained on SDR pictures, find fewer people in it.
#pragma once

#include <array>
#include <cstdint>

namespace facepose {

enum class Transfer { Sdr, Pq, Hlg };

// Display light in cd/m2 for a signal level in [0, 1]: PQ (SMPTE ST 2084) as
// defined; HLG (ARIB STD-B67) through its inverse OETF and the OOTF of a
// 1000 cd/m2 display (of a grey: for colours the OOTF scales the three
// channels by the luminance's, as toSdrBgra does); SDR as 100 cd/m2 white.
double displayNits(double signal, Transfer transfer);

// SDR light in [0, 1) for display light. HDR's reference white, 203 cd/m2
// (ITU-R BT.2408), becomes 0.9 of SDR white; below 0.8 of reference white
// light is kept as is (faces, mid-tones), above it highlights roll off
// smoothly towards white.
double sdrLight(double nits);

// The SDR signal level that shows light in [0, 1] on an SDR display (the
// inverse of BT.1886's gamma of 2.4).
double sdrSignal(double light);

// Tables for one transfer, looked up by 10-bit levels and by the top bits of
// a float (its exponent and 7 bits of mantissa: steps of under 1 %):
// - `light`: each 10-bit level's linear light: PQ's display light in units
//   of reference white; HLG's scene light (1 at the top level);
// - `gain`: by the pixel's luminance in that light (BT.2020's or BT.709's
//   weights), what turns it into display light in units of reference white:
//   1 for PQ; HLG's OOTF, 1000 cd/m2 x luminance^0.2 / 203 cd/m2, which
//   scales the three channels alike and so keeps a colour's hue and
//   saturation (ITU-R BT.2100);
// - `level`: the 8-bit SDR level of display light in units of reference
//   white (sdrLight, then sdrSignal), from 2^-22 up to 2^6.
inline constexpr int kLightStepsPerOctave = 128;
inline constexpr int kOctavesBelowOne = 22;
inline constexpr int kOctavesAboveOne = 6;
struct HdrToSdr {
  std::array<float, 1024> light{};
  std::array<float, kOctavesBelowOne * kLightStepsPerOctave + 1> gain{};
  std::array<uint8_t, (kOctavesBelowOne + kOctavesAboveOne) * kLightStepsPerOctave + 1> level{};
  std::array<float, 3> luminance{};  // weights of red, green and blue
  bool scaled = false;  // `gain` is not all 1 (HLG)
  // Linear light to BT.709's colours: BT.2020's conversion, or the identity.
  std::array<std::array<float, 3>, 3> toBt709{};
};
HdrToSdr hdrToSdr(Transfer transfer, bool bt2020Colours);

// Writes `width` BGRA pixels from a row of each of the three planes of 10-bit
// samples (FFmpeg's GBRP10 order: green, blue, red).
void toSdrBgra(const uint16_t* green, const uint16_t* blue, const uint16_t* red, int width, uint8_t* bgra,
               const HdrToSdr& tables);

}  // namespace facepose
