#include "tools/Picture.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace bbw::tool {

namespace {

struct Colour {
  double r, g, b;
};

// Bone colours, chosen so that neighbours in the list stay apart; later bones reuse them.
constexpr Colour palette[] = {
    {0.89, 0.29, 0.24}, {0.20, 0.53, 0.85}, {0.30, 0.70, 0.33}, {0.96, 0.62, 0.13},
    {0.58, 0.40, 0.78}, {0.09, 0.70, 0.69}, {0.93, 0.44, 0.70}, {0.58, 0.43, 0.25},
    {0.74, 0.79, 0.18}, {0.33, 0.33, 0.72}, {0.98, 0.85, 0.28}, {0.52, 0.76, 0.95},
};
constexpr int32_t paletteSize = sizeof(palette) / sizeof(palette[0]);

// For vertices whose record gives no usable weight to any bone of the job.
constexpr Colour unusableColour = {0.62, 0.62, 0.62};

Colour BoneColour(int32_t bone) { return palette[bone % paletteSize]; }

// The heat map's ramp from weight 0 (dark blue) to weight 1 (red).
Colour HeatColour(double weight) {
  static constexpr Colour stops[] = {{0.15, 0.15, 0.40},
                                     {0.17, 0.42, 0.76},
                                     {0.30, 0.72, 0.50},
                                     {0.96, 0.77, 0.23},
                                     {0.86, 0.20, 0.15}};
  constexpr int segments = sizeof(stops) / sizeof(stops[0]) - 1;
  const double t = std::clamp(weight, 0.0, 1.0) * segments;
  const int i = std::min(static_cast<int>(t), segments - 1);
  const double f = t - i;
  return {stops[i].r + (stops[i + 1].r - stops[i].r) * f,
          stops[i].g + (stops[i + 1].g - stops[i].g) * f,
          stops[i].b + (stops[i + 1].b - stops[i].b) * f};
}

// A weight as the picture uses it: NaN counts as 0, and the value is kept to [0, 1].
double UsableWeight(float weight) {
  return std::isnan(weight) ? 0.0 : std::clamp(static_cast<double>(weight), 0.0, 1.0);
}

Colour VertexColour(const PictureInput& input, int32_t vertex) {
  const BoneWeightRecord& record = input.weights[vertex];
  if (input.heatBone >= 0) {
    double weight = 0.0;
    for (int k = 0; k < 4; ++k)
      if (record.boneIndex[k] == input.heatBone) weight += UsableWeight(record.weight[k]);
    return HeatColour(weight);
  }
  Colour sum = {0, 0, 0};
  double total = 0.0;
  for (int k = 0; k < 4; ++k) {
    const int32_t bone = record.boneIndex[k];
    if (bone < 0 || bone >= input.boneCount) continue;
    const double weight = UsableWeight(record.weight[k]);
    const Colour colour = BoneColour(bone);
    sum = {sum.r + colour.r * weight, sum.g + colour.g * weight, sum.b + colour.b * weight};
    total += weight;
  }
  if (total <= 0.0) return unusableColour;
  return {sum.r / total, sum.g / total, sum.b / total};
}

bool UsableTriangle(const PictureInput& input, int32_t t) {
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t vertex = input.indices[3 * t + c];
    if (vertex < 0 || vertex >= input.vertexCount || vertex >= input.weightCount) return false;
  }
  return true;
}

bool UsableBone(const PictureInput& input, int32_t b) {
  const BoneEdge bone = input.bones[b];
  return bone.start >= 0 && bone.start < input.controlPointCount && bone.end >= 0 &&
         bone.end < input.controlPointCount;
}

// From job coordinates to picture coordinates: a uniform scale that fits the drawing's bounds
// into the area, centred, with y pointing up (or down).
struct View {
  double scale = 1.0;
  double centreX = 0.0, centreY = 0.0;          // job coordinates
  double areaCentreX = 0.0, areaCentreY = 0.0;  // picture coordinates
  double ySign = -1.0;                          // -1: y up, 1: y down

  double X(double x) const { return areaCentreX + (x - centreX) * scale; }
  double Y(double y) const { return areaCentreY + ySign * (y - centreY) * scale; }
};

// The shading's opacity over a sprite: the sprite's colours show through, the bones' colours
// stay easy to tell apart.
constexpr double shadingOverSprite = 0.6;

bool HasBackground(const PictureInput& input) {
  return input.background != nullptr && input.backgroundWidth > 0 && input.backgroundHeight > 0;
}

View FitView(const PictureInput& input, double left, double top, double width, double height) {
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  auto include = [&](const Point2& p) {
    minX = std::min(minX, static_cast<double>(p.x));
    maxX = std::max(maxX, static_cast<double>(p.x));
    minY = std::min(minY, static_cast<double>(p.y));
    maxY = std::max(maxY, static_cast<double>(p.y));
  };
  for (int32_t i = 0; i < input.vertexCount; ++i) include(input.vertices[i]);
  for (int32_t i = 0; i < input.controlPointCount; ++i) include(input.controlPoints[i]);
  if (HasBackground(input)) {
    include({0.0f, 0.0f});
    include({static_cast<float>(input.backgroundWidth),
             static_cast<float>(input.backgroundHeight)});
  }

  View view;
  view.ySign = input.yDown ? 1.0 : -1.0;
  view.areaCentreX = left + width / 2;
  view.areaCentreY = top + height / 2;
  if (!(minX <= maxX)) return view;  // nothing to draw
  view.centreX = (minX + maxX) / 2;
  view.centreY = (minY + maxY) / 2;
  const double spanX = maxX - minX, spanY = maxY - minY;
  if (spanX > 0 || spanY > 0) {
    view.scale =
        std::min(spanX > 0 ? width / spanX : INFINITY, spanY > 0 ? height / spanY : INFINITY);
  }
  return view;
}

void SetColour(cairo_t* cr, const Colour& colour) {
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
}

// The shading: one patch per triangle, coloured at its corners.
void DrawShading(cairo_t* cr, const PictureInput& input, const View& view) {
  const int32_t triangleCount = input.indexCount / 3;
  cairo_pattern_t* mesh = cairo_pattern_create_mesh();
  int32_t patches = 0;
  for (int32_t t = 0; t < triangleCount; ++t) {
    if (!UsableTriangle(input, t)) continue;
    cairo_mesh_pattern_begin_patch(mesh);
    for (int32_t c = 0; c < 3; ++c) {
      const Point2 p = input.vertices[input.indices[3 * t + c]];
      if (c == 0) {
        cairo_mesh_pattern_move_to(mesh, view.X(p.x), view.Y(p.y));
      } else {
        cairo_mesh_pattern_line_to(mesh, view.X(p.x), view.Y(p.y));
      }
    }
    for (int32_t c = 0; c < 3; ++c) {
      const Colour colour = VertexColour(input, input.indices[3 * t + c]);
      cairo_mesh_pattern_set_corner_color_rgb(mesh, c, colour.r, colour.g, colour.b);
    }
    cairo_mesh_pattern_end_patch(mesh);
    ++patches;
  }
  if (patches > 0) {
    cairo_set_source(cr, mesh);
    cairo_paint_with_alpha(cr, HasBackground(input) ? shadingOverSprite : 1.0);
  }
  cairo_pattern_destroy(mesh);
}

// The sprite under the mesh, placed by the view; its pixels stay sharp when enlarged.
void DrawBackground(cairo_t* cr, const PictureInput& input, const View& view) {
  cairo_surface_t* image = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, input.backgroundWidth, input.backgroundHeight);
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int32_t y = 0; y < input.backgroundHeight; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int32_t x = 0; x < input.backgroundWidth; ++x) {
      const uint8_t* p =
          input.background + (static_cast<size_t>(y) * input.backgroundWidth + x) * 4;
      // cairo's pixels are premultiplied by alpha.
      auto channel = [&](int c) { return static_cast<uint32_t>((p[c] * p[3] + 127) / 255); };
      row[x] = uint32_t{p[3]} << 24 | channel(0) << 16 | channel(1) << 8 | channel(2);
    }
  }
  cairo_surface_mark_dirty(image);
  cairo_save(cr);
  cairo_translate(cr, view.X(0), view.Y(0));
  cairo_scale(cr, view.scale, view.ySign * view.scale);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr),
                           view.scale >= 2 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
}

// Cairo's rasteriser leaves parts of a stroke out, without an error, when one path holds
// millions of segments (a 1,000,000-vertex grid lost the edges of its top sixth). So in a PNG the
// edges are stroked in batches of a bounded size, opaque, into a group that is then painted with
// the edges' transparency: where batches overlap the result is the same as one stroke's. An SVG
// keeps one path, which the viewer draws (cairo's SVG backend also leaks a group painted with
// transparency).
constexpr int32_t trianglesPerStroke = 20000;

void AddEdges(cairo_t* cr, const PictureInput& input, const View& view, int32_t first,
              int32_t last) {
  for (int32_t t = first; t < last; ++t) {
    if (!UsableTriangle(input, t)) continue;
    for (int32_t c = 0; c < 3; ++c) {
      const Point2 p = input.vertices[input.indices[3 * t + c]];
      if (c == 0) {
        cairo_move_to(cr, view.X(p.x), view.Y(p.y));
      } else {
        cairo_line_to(cr, view.X(p.x), view.Y(p.y));
      }
    }
    cairo_close_path(cr);
  }
}

void DrawEdges(cairo_t* cr, const PictureInput& input, const View& view, double unit,
               PictureFormat format) {
  const int32_t triangleCount = input.indexCount / 3;
  constexpr double alpha = 0.35;
  cairo_set_line_width(cr, 0.5 * unit);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  if (format == PictureFormat::Svg) {
    cairo_new_path(cr);
    AddEdges(cr, input, view, 0, triangleCount);
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, alpha);
    cairo_stroke(cr);
    return;
  }
  cairo_push_group(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  for (int32_t first = 0; first < triangleCount; first += trianglesPerStroke) {
    cairo_new_path(cr);
    AddEdges(cr, input, view, first, std::min(triangleCount, first + trianglesPerStroke));
    cairo_stroke(cr);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) break;  // WritePicture reports it
  }
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, alpha);
}

void ShowCentredText(cairo_t* cr, const char* text, double x, double y) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text, &extents);
  cairo_move_to(cr, x - extents.width / 2 - extents.x_bearing,
                y - extents.height / 2 - extents.y_bearing);
  cairo_show_text(cr, text);
}

void DrawBones(cairo_t* cr, const PictureInput& input, const View& view, double unit) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int32_t b = 0; b < input.boneCount; ++b) {
    if (!UsableBone(input, b)) continue;
    const Point2 start = input.controlPoints[input.bones[b].start];
    const Point2 end = input.controlPoints[input.bones[b].end];
    // White on a dark outline stands out on every bone colour; in a heat map the other bones
    // are drawn thinner and grey.
    const bool highlighted = input.heatBone < 0 || input.heatBone == b;
    const double width = highlighted ? 2.5 * unit : 1.2 * unit;
    const double grey = highlighted ? 1.0 : 0.6;
    cairo_new_path(cr);
    cairo_move_to(cr, view.X(start.x), view.Y(start.y));
    cairo_line_to(cr, view.X(end.x), view.Y(end.y));
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_set_line_width(cr, width + 2.0 * unit);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
  }

  // Joints: the control points.
  for (int32_t i = 0; i < input.controlPointCount; ++i) {
    const Point2 p = input.controlPoints[i];
    cairo_new_path(cr);
    cairo_arc(cr, view.X(p.x), view.Y(p.y), 2.5 * unit, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_set_line_width(cr, 1.0 * unit);
    cairo_stroke(cr);
  }

  // Each bone's index in a disc at its middle.
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 8.5 * unit);
  for (int32_t b = 0; b < input.boneCount; ++b) {
    if (!UsableBone(input, b)) continue;
    const Point2 start = input.controlPoints[input.bones[b].start];
    const Point2 end = input.controlPoints[input.bones[b].end];
    const double x = view.X((static_cast<double>(start.x) + end.x) / 2);
    const double y = view.Y((static_cast<double>(start.y) + end.y) / 2);
    const std::string label = std::to_string(b);
    // Showing text leaves a current point, which an arc would join with a line.
    cairo_new_path(cr);
    cairo_arc(cr, x, y, (label.size() > 1 ? 7.5 : 6.0) * unit, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_set_line_width(cr, 1.0 * unit);
    cairo_stroke(cr);
    ShowCentredText(cr, label.c_str(), x, y);
  }
}

// A bone's name in the legend, cut to what the column holds, or "bone N".
std::string BoneLabel(const PictureInput& input, int32_t bone) {
  constexpr size_t longest = 10;
  if (bone >= static_cast<int32_t>(input.boneNames.size())) return "bone " + std::to_string(bone);
  const std::string& name = input.boneNames[bone];
  return name.size() <= longest ? name : name.substr(0, longest - 1) + "~";
}

// The legend column: a swatch per bone, or the heat map's ramp.
void DrawLegend(cairo_t* cr, const PictureInput& input, double left, double top, double height,
                double unit) {
  cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 11 * unit);
  const double row = 16 * unit;
  cairo_move_to(cr, left, top + 11 * unit);
  if (input.heatBone >= 0) {
    cairo_show_text(cr, ("bone " + std::to_string(input.heatBone)).c_str());
    const double barTop = top + row + 4 * unit;
    const double barHeight = std::max(row, std::min(height - row - 8 * unit, 240 * unit));
    cairo_pattern_t* ramp = cairo_pattern_create_linear(0, barTop + barHeight, 0, barTop);
    for (int i = 0; i <= 8; ++i) {
      const Colour colour = HeatColour(i / 8.0);
      cairo_pattern_add_color_stop_rgb(ramp, i / 8.0, colour.r, colour.g, colour.b);
    }
    cairo_new_path(cr);
    cairo_rectangle(cr, left, barTop, 14 * unit, barHeight);
    cairo_set_source(cr, ramp);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(ramp);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_set_line_width(cr, 1.0 * unit);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10 * unit);
    const char* const ticks[] = {"0", "0.5", "1"};
    for (int i = 0; i < 3; ++i) {
      cairo_move_to(cr, left + 19 * unit, barTop + barHeight * (1.0 - i / 2.0) + 3.5 * unit);
      cairo_show_text(cr, ticks[i]);
    }
    return;
  }

  cairo_show_text(cr, "bones");
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10 * unit);
  // As many rows as fit below the title; the last one says how many more there are.
  const int32_t rows = std::max(1, static_cast<int32_t>((height - row) / row));
  const int32_t shown = input.boneCount <= rows ? input.boneCount : rows - 1;
  for (int32_t b = 0; b < shown; ++b) {
    const double y = top + row * (b + 1) + 4 * unit;
    cairo_new_path(cr);
    cairo_rectangle(cr, left, y, 12 * unit, 10 * unit);
    SetColour(cr, BoneColour(b));
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_set_line_width(cr, 0.8 * unit);
    cairo_stroke(cr);
    cairo_move_to(cr, left + 17 * unit, y + 9 * unit);
    cairo_show_text(cr, BoneLabel(input, b).c_str());
  }
  if (shown < input.boneCount) {
    cairo_move_to(cr, left, top + row * (shown + 1) + 13 * unit);
    cairo_show_text(cr, ("+" + std::to_string(input.boneCount - shown) + " more").c_str());
  }
}

// SVG has no per-vertex shading: cairo would turn the whole picture into one image. So for SVG
// the shading alone goes in as an image at twice the picture's resolution, and the edges, the
// bones and the text on top of it stay vectors.
void DrawShadingAsImage(cairo_t* cr, const PictureInput& input, const View& view) {
  constexpr int factor = 2;
  cairo_surface_t* image =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, factor * input.width, factor * input.height);
  // Transparent where there is no triangle, so that the sprite drawn before shows there.
  cairo_t* imageContext = cairo_create(image);
  cairo_scale(imageContext, factor, factor);
  DrawShading(imageContext, input, view);
  cairo_destroy(imageContext);
  cairo_save(cr);
  cairo_scale(cr, 1.0 / factor, 1.0 / factor);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
}

void Draw(cairo_t* cr, const PictureInput& input, PictureFormat format) {
  // Strokes and text grow with the picture, from their sizes at 480 pixels.
  const double unit = std::max(0.5, std::min(input.width, input.height) / 480.0);
  const double margin = 14 * unit;
  const double legendWidth = 70 * unit;

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  const double areaWidth = std::max(1.0, input.width - 3 * margin - legendWidth);
  const double areaHeight = std::max(1.0, input.height - 2 * margin);
  const View view = FitView(input, margin, margin, areaWidth, areaHeight);
  if (HasBackground(input)) DrawBackground(cr, input, view);
  if (format == PictureFormat::Svg) {
    DrawShadingAsImage(cr, input, view);
  } else {
    DrawShading(cr, input, view);
  }
  DrawEdges(cr, input, view, unit, format);
  DrawBones(cr, input, view, unit);
  DrawLegend(cr, input, input.width - margin - legendWidth, margin, areaHeight, unit);
}

}  // namespace

bool ParsePictureSize(const std::string& text, int32_t& width, int32_t& height, std::string& error) {
  const size_t x = text.find('x');
  const std::string first = text.substr(0, x);
  const std::string second = x == std::string::npos ? first : text.substr(x + 1);
  auto number = [](const std::string& digits, int32_t& value) {
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    value = std::stoi(digits);
    return value >= 16 && value <= 8192;
  };
  if (!number(first, width) || !number(second, height)) {
    error = "bbwjob: --size " + text + ": expected WIDTHxHEIGHT in pixels, each from 16 to 8192";
    return false;
  }
  return true;
}

bool WritePicture(const PictureInput& input, PictureFormat format, const std::string& path,
                  std::string& error) {
  cairo_surface_t* surface = nullptr;
  if (format == PictureFormat::Png) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, input.width, input.height);
  } else {
    surface = cairo_svg_surface_create(path.c_str(), input.width, input.height);
    cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
  }
  cairo_t* cr = cairo_create(surface);
  Draw(cr, input, format);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS && format == PictureFormat::Png)
    status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = path + ": cannot write the picture: " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

void ReleasePictureResources() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace bbw::tool
