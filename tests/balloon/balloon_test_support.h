/*
 * Saves five shared balloon settings before each test and puts them back afterwards, while the
 * screen size and pointer position come from members that a test may change at any moment.
 */
#pragma once
// A 640 x 480 screen and a pointer the test puts where it wants; the shared settings restored
// after each test.
#include <gtest/gtest.h>

#include "balloon/Balloon.h"

struct BalloonFixture : ::testing::Test {
  QSize screen{640, 480};
  QPoint pointer{100, 200};
  void SetUp() override {
    saved = {balloon::BalloonPosition, balloon::BalloonShadowDepth, balloon::BalloonShape,
             balloon::BalloonMaxWidth, balloon::BalloonMaxPixels};
    // Both lambdas capture this and read the members when called, so TearDown must replace them
    // before the fixture goes away.
    balloon::setScreenSizeSource([this] { return screen; });
    balloon::setCursorPosSource([this] { return pointer; });
  }
  void TearDown() override {
    balloon::BalloonPosition = saved.position;
    balloon::BalloonShadowDepth = saved.depth;
    balloon::BalloonShape = saved.shape;
    balloon::BalloonMaxWidth = saved.maxWidth;
    balloon::BalloonMaxPixels = saved.maxPixels;
    balloon::setScreenSizeSource({});
    balloon::setCursorPosSource({});
  }
  struct {
    balloon::TBalloonPosition position;
    balloon::TShadowDepth depth;
    balloon::TBalloonShape shape;
    int16_t maxWidth, maxPixels;
  } saved{};
};
