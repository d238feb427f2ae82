#include "pose_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace facepose::movenet {
namespace {

// Six heads of rows x cols cells, all zero until a test fills them in.
struct HeadsBuffer {
  int rows, cols;
  std::vector<float> center, heatmap, regress, offset, boxScale, boxOffset;
  HeadsBuffer(int r, int c)
      : rows(r),
        cols(c),
        center(plane()),
        heatmap(plane() * kJointCount),
        regress(plane() * 2 * kJointCount),
        offset(plane() * 2 * kJointCount),
        boxScale(plane() * 2),
        boxOffset(plane() * 2) {}
  size_t plane() const { return static_cast<size_t>(rows) * cols; }
  size_t at(int channel, int r, int c) const { return channel * plane() + static_cast<size_t>(r) * cols + c; }
  Heads heads() const {
    return Heads{rows, cols, center.data(), heatmap.data(), regress.data(), offset.data(), boxScale.data(),
                 boxOffset.data()};
  }
  // A person centred at (r, c) with a square box of `side` cells.
  void centre(int r, int c, float score, float side) {
    center[at(0, r, c)] = score;
    boxScale[at(0, r, c)] = side;
    boxScale[at(1, r, c)] = side;
  }
  // Joint k of the person centred at (r, c) regressed to (jr, jc), with heat at (hr, hc).
  void joint(int r, int c, int k, float jr, float jc, int hr, int hc, float heat) {
    regress[at(2 * k, r, c)] = jr - static_cast<float>(r);
    regress[at(2 * k + 1, r, c)] = jc - static_cast<float>(c);
    heatmap[at(k, hr, hc)] = heat;
  }
};

constexpr float kSpread = 0.300048828125f;

// Person centred at (5, 6) with joint k on cell (1 + 2*(k/4), 2 + 2*(k%4)).
HeadsBuffer onePerson() {
  HeadsBuffer b(16, 16);
  b.centre(5, 6, 0.9f, 10);
  for (int k = 0; k < kJointCount; ++k) {
    const int r = 1 + 2 * (k / 4), c = 2 + 2 * (k % 4);
    b.joint(5, 6, k, static_cast<float>(r), static_cast<float>(c), r, c, 0.8f);
    b.offset[b.at(2 * k, r, c)] = 0.25f;
    b.offset[b.at(2 * k + 1, r, c)] = -0.25f;
  }
  return b;
}

TEST(PoseDecode, JointsSitOnTheirCellPlusOffset) {
  HeadsBuffer b = onePerson();
  std::vector<Person> people = decode(b.heads(), 6, 0.2f);
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0].row, 5);
  EXPECT_EQ(people[0].col, 6);
  for (int k = 0; k < kJointCount; ++k) {
    const Joint& j = people[0].joints[static_cast<size_t>(k)];
    EXPECT_FLOAT_EQ(j.row, 1 + 2 * (k / 4) + 0.25f) << k;
    EXPECT_FLOAT_EQ(j.col, 2 + 2 * (k % 4) - 0.25f) << k;
    EXPECT_FLOAT_EQ(j.score, 0.8f) << k;
  }
  // Centre score times the mean of the joint scores above the floor.
  EXPECT_FLOAT_EQ(people[0].score, 0.9f * 0.8f);
}

TEST(PoseDecode, JointWeightFallsWithDistanceFromTheRegressedPlace) {
  HeadsBuffer b = onePerson();
  // The nose regressed one cell below its heat.
  b.regress[b.at(0, 5, 6)] += 1.0f;
  std::vector<Person> people = decode(b.heads(), 6, 0.0f);
  ASSERT_FALSE(people.empty());
  EXPECT_FLOAT_EQ(people[0].joints[0].score, 0.8f * std::exp(-1.0f / (16 * kSpread)));
}

TEST(PoseDecode, HeatOutsideThePersonBoxIsIgnored) {
  HeadsBuffer b = onePerson();
  // A hotter nose far outside the box (rows 0..9, cols 1..10).
  b.heatmap[b.at(0, 14, 14)] = 1.0f;
  std::vector<Person> people = decode(b.heads(), 6, 0.0f);
  ASSERT_FALSE(people.empty());
  EXPECT_FLOAT_EQ(people[0].joints[0].row, 1.25f);
  EXPECT_FLOAT_EQ(people[0].joints[0].col, 1.75f);
}

TEST(PoseDecode, OnlyLocalMaximaAreCentres) {
  HeadsBuffer b = onePerson();
  b.center[b.at(0, 5, 8)] = 0.8f;   // within two cells of (5, 6): not a peak
  b.center[b.at(0, 12, 12)] = 0.5f;  // a second peak
  std::vector<Person> people = decode(b.heads(), 3, 0.0f);
  ASSERT_EQ(people.size(), 3u);
  EXPECT_EQ(people[0].row, 5);
  EXPECT_EQ(people[0].col, 6);
  EXPECT_EQ(people[1].row, 12);
  EXPECT_EQ(people[1].col, 12);
  // The rest are filled with non-peak cells in index order, as TopKV2 does.
  EXPECT_EQ(people[2].row, 0);
  EXPECT_EQ(people[2].col, 0);
  EXPECT_EQ(people[2].score, 0.0f);
}

TEST(PoseDecode, TopKAndScoreFloorLimitThePeople) {
  HeadsBuffer b = onePerson();
  b.centre(12, 12, 0.5f, 4);  // no joints near it: score 0
  EXPECT_EQ(decode(b.heads(), 1, 0.0f).size(), 1u);
  EXPECT_EQ(decode(b.heads(), 2, 0.0f).size(), 2u);
  EXPECT_EQ(decode(b.heads(), 20, 0.2f).size(), 1u);
  EXPECT_TRUE(decode(b.heads(), 0, 0.0f).empty());
  EXPECT_TRUE(decode(HeadsBuffer(0, 0).heads(), 6, 0.0f).empty());
}

TEST(PoseDecode, MoreThanSixPeopleWithALargerK) {
  HeadsBuffer b(32, 32);
  int n = 0;
  for (int r = 4; r < 32; r += 8)
    for (int c = 4; c < 32 && n < 8; c += 8, ++n) {
      b.centre(r, c, 0.6f + 0.01f * n, 6);
      for (int k = 0; k < kJointCount; ++k) b.joint(r, c, k, static_cast<float>(r), static_cast<float>(c), r, c, 0.7f);
    }
  EXPECT_EQ(decode(b.heads(), 6, 0.2f).size(), 6u);
  EXPECT_EQ(decode(b.heads(), 20, 0.2f).size(), 8u);
}

TEST(PoseDecode, JointScoreIsTheLargestWeightAnyCandidateGivesItsCell) {
  HeadsBuffer b = onePerson();
  // The nose of the first person regressed a cell off its heat (weight < 0.8),
  // while a second candidate regresses its nose exactly onto that cell and
  // its box covers it: the first person's nose scores the second's weight.
  b.regress[b.at(0, 5, 6)] += 1.0f;
  b.centre(3, 3, 0.3f, 8);
  b.joint(3, 3, 0, 1, 2, 1, 2, 0.8f);
  std::vector<Person> people = decode(b.heads(), 2, 0.0f);
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].row, 5);
  EXPECT_FLOAT_EQ(people[0].joints[0].row, 1.25f);
  EXPECT_FLOAT_EQ(people[0].joints[0].score, 0.8f);
}

}  // namespace
}  // namespace facepose::movenet
