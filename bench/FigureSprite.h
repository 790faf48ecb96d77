// A generated sprite for the tracer's benchmark: a standing figure on a transparent square of
// `side` pixels, drawn with cairo without anti-aliasing. Head, neck, torso and legs are one
// region with a round hole in the torso; the arms hang beside the torso with a gap of side / 256
// pixels (one pixel at 256), so they are regions of their own. The bones are those of the example
// sprite: a torso, a head, and two bones in each limb. The shapes are laid out on a 256-unit
// square and scaled, so that every size shows the same figure.
#pragma once

#include <cairo.h>

#include <cmath>
#include <vector>

#include "tools/SkinnedSprite.h"
#include "tools/sprite/CairoSpriteImage.h"
#include "tools/sprite/SpriteImage.h"

namespace bbw::bench {

struct FigureSprite {
  tool::SpriteImage image;
  std::vector<tool::SkinBone> bones;
};

inline FigureSprite MakeFigureSprite(int32_t side) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_scale(cr, side / 256.0, side / 256.0);
  cairo_set_source_rgba(cr, 0.3, 0.5, 0.7, 1.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  auto limb = [&](double width, double x0, double y0, double x1, double y1, double x2, double y2) {
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_stroke(cr);
  };
  cairo_arc(cr, 128, 36, 20, 0, 2 * M_PI);  // head
  cairo_fill(cr);
  cairo_rectangle(cr, 121, 50, 14, 20);  // neck
  cairo_rectangle(cr, 104, 66, 48, 90);  // torso
  cairo_fill(cr);
  limb(20, 116, 150, 113, 196, 112, 240);  // legs
  limb(20, 140, 150, 143, 196, 144, 240);
  limb(16, 95, 76, 93, 118, 91, 160);  // arms: 104 - 95 - 8 = one unit apart
  limb(16, 161, 76, 163, 118, 165, 160);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_arc(cr, 128, 112, 7, 0, 2 * M_PI);  // the hole
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  FigureSprite sprite;
  sprite.image = tool::SpriteImageFromSurface(surface);

  const float scale = side / 256.0f;
  auto bone = [&](const char* name, int32_t parent, float x0, float y0, float x1, float y1) {
    sprite.bones.push_back({name, parent, {x0 * scale, y0 * scale}, {x1 * scale, y1 * scale}});
  };
  bone("torso", -1, 128, 150, 128, 70);
  bone("head", 0, 128, 70, 128, 28);
  bone("arm-l", 0, 95, 80, 93, 118);
  bone("forearm-l", 2, 93, 118, 91, 158);
  bone("arm-r", 0, 161, 80, 163, 118);
  bone("forearm-r", 4, 163, 118, 165, 158);
  bone("thigh-l", 0, 116, 150, 113, 196);
  bone("shin-l", 6, 113, 196, 112, 238);
  bone("thigh-r", 0, 140, 150, 143, 196);
  bone("shin-r", 8, 143, 196, 144, 238);
  return sprite;
}

}  // namespace bbw::bench
