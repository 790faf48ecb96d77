/*
 * Lays out and paints a two-panel picture of a sprite at rest and posed. WritePosePicture decodes
 * the texture from memory, asks LayOutPosePicture for one view per half, then paints the
 * checkerboard, mesh and bones of each half, adds the titles and saves the PNG. HalfAreas is the
 * shared source of the panel rectangles, so views and clipping agree. The posed positions, motions
 * and degrees must already be computed and indexed like the sprite's vertices and bones.
 */
#include "tools/pose/PosePicture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace bbw::tool {

namespace {

// Strokes and text grow with the picture, from their sizes at 500 pixels.
double Unit(const PosePictureInput& input) {
  // The shorter side decides: 1000 by 500 gives 1 and 2000 by 1000 gives 2. Below 250 pixels the
  // unit stays at 0.5, so lines do not thin out further.
  return std::max(0.5, std::min(input.width, input.height) / 500.0);
}

struct Area {
  double left, top, width, height;
};

// Splits the picture into two equal panels with a title strip above them. At 1000 by 500 the
// margin is 14 and the title 22, so each panel is (1000 - 42) / 2 = 479 wide and 500 - 28 - 22 =
// 450 high, with left edges at 14 and 507 and the top at 36. In very small pictures the margins
// can exceed the width, and the lower bound of 1 keeps the sizes, and so the scale, positive.
void HalfAreas(const PosePictureInput& input, Area& rest, Area& posed) {
  const double unit = Unit(input);
  const double margin = 14 * unit, title = 22 * unit;
  const double width = std::max(1.0, (input.width - 3 * margin) / 2);
  const double height = std::max(1.0, input.height - 2 * margin - title);
  rest = {margin, margin + title, width, height};
  posed = {2 * margin + width, margin + title, width, height};
}

// A read position in PNG bytes held elsewhere; the string is borrowed and must outlive the
// decoding.
struct TextureReader {
  const std::string* bytes;
  size_t at;
};

cairo_status_t ReadTexture(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<TextureReader*>(closure);
  // The position never passes the end, so the unsigned subtraction cannot wrap. Cairo expects
  // exactly `length` bytes, so a shorter remainder is an error and not a partial read.
  if (reader->bytes->size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes->data() + reader->at, length);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

void DrawCheckerboard(cairo_t* cr, const Area& area, double unit) {
  cairo_save(cr);
  cairo_rectangle(cr, area.left, area.top, area.width, area.height);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
  cairo_paint(cr);
  const double square = 8 * unit;
  cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
  // Odd rows start one square further right, which makes the pattern alternate. The last squares
  // may overrun the panel, and the clip trims them.
  for (int row = 0; row * square < area.height; ++row)
    for (int column = row % 2; column * square < area.width; column += 2)
      cairo_rectangle(cr, area.left + column * square, area.top + row * square, square, square);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The map taking the texture triangle (t0, t1, t2) onto the drawn one (p0, p1, p2).
bool TriangleMap(const Vec2 t[3], const Vec2 p[3], Affine2& map) {
  // Both maps start from the unit triangle (0,0), (1,0), (0,1): the columns are the two edges
  // leaving corner 0, and the translation is corner 0 itself. Undoing the first and then applying
  // the second takes texture corners to picture corners.
  const Affine2 fromTexture{t[1].x - t[0].x, t[2].x - t[0].x, t[1].y - t[0].y, t[2].y - t[0].y,
                            t[0].x, t[0].y};
  const Affine2 toPicture{p[1].x - p[0].x, p[2].x - p[0].x, p[1].y - p[0].y, p[2].y - p[0].y,
                          p[0].x, p[0].y};
  Affine2 unmap;
  // A texture triangle without area has no inverse, so there is no map and the caller skips its
  // fill.
  if (!Invert(fromTexture, unmap)) return false;
  map = Compose(toPicture, unmap);
  return true;
}

// Fills the triangles one by one, since each needs its own pattern matrix, then strokes all the
// edges as one path. `positions` and the sprite's texture coordinates are both indexed by mesh
// vertex, and `view` takes sprite pixels to picture pixels.
void DrawMesh(cairo_t* cr, cairo_surface_t* texture, const PosableSprite& posable,
              const std::vector<Vec2>& positions, const Affine2& view, double unit) {
  const SpriteMesh& mesh = posable.sprite.mesh;
  const double textureWidth = cairo_image_surface_get_width(texture);
  const double textureHeight = cairo_image_surface_get_height(texture);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(texture);
  // Sampling at the image border would otherwise blend in transparent pixels from outside it.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    Vec2 corners[3], texels[3];
    for (int c = 0; c < 3; ++c) {
      const int32_t v = mesh.triangles[t + c];
      corners[c] = Apply(view, positions[v]);
      // Texture coordinates are fractions of the image, scaled by the size of the decoded texture
      // because cairo patterns work in its pixels.
      texels[c] = {posable.uvs[v].x * textureWidth, posable.uvs[v].y * textureHeight};
    }
    Affine2 map, inverse;
    // The second inversion fails when the pose has flattened the triangle on the picture; there is
    // then no area to fill.
    if (!TriangleMap(texels, corners, map) || !Invert(map, inverse)) continue;
    cairo_matrix_t matrix;
    // A cairo pattern matrix goes from the drawing to the pattern, hence the inverse.
    // cairo_matrix_init takes its coefficients column by column, which is why c comes before b.
    cairo_matrix_init(&matrix, inverse.a, inverse.c, inverse.b, inverse.d, inverse.tx, inverse.ty);
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_set_source(cr, pattern);
    cairo_move_to(cr, corners[0].x, corners[0].y);
    cairo_line_to(cr, corners[1].x, corners[1].y);
    cairo_line_to(cr, corners[2].x, corners[2].y);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  // Ends the setting without antialiasing, so the edge lines below are smooth.
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);

  // One path and one stroke for the whole mesh: stroking triangle by triangle would paint shared
  // edges twice and make the translucent lines darker there.
  cairo_new_path(cr);
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    for (int c = 0; c < 3; ++c) {
      const Vec2 p = Apply(view, positions[mesh.triangles[t + c]]);
      if (c == 0) {
        cairo_move_to(cr, p.x, p.y);
      } else {
        cairo_line_to(cr, p.x, p.y);
      }
    }
    cairo_close_path(cr);
  }
  cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.18);
  cairo_set_line_width(cr, 0.5 * unit);
  cairo_stroke(cr);
}

// Draws the bones over the mesh. A null `motions` means the rest pose: bones stay where they are
// and none is highlighted, even if `degrees` holds turns for them.
void DrawBones(cairo_t* cr, const std::vector<SkinBone>& bones, const std::vector<Affine2>* motions,
               const std::vector<double>& degrees, const Affine2& view, double unit) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (size_t b = 0; b < bones.size(); ++b) {
    Vec2 start{bones[b].start.x, bones[b].start.y}, end{bones[b].end.x, bones[b].end.y};
    if (motions != nullptr) {
      start = Apply((*motions)[b], start);
      end = Apply((*motions)[b], end);
    }
    start = Apply(view, start);
    end = Apply(view, end);
    // Only a bone's own angle counts, so a child merely carried along by its parent stays white.
    const bool turned = motions != nullptr && degrees[b] != 0.0;
    cairo_new_path(cr);
    cairo_move_to(cr, start.x, start.y);
    cairo_line_to(cr, end.x, end.y);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_set_line_width(cr, 4.0 * unit);
    // Keeps the path, so the narrower coloured line runs over the same segment and leaves a dark
    // rim of one unit on each side.
    cairo_stroke_preserve(cr);
    if (turned) {
      cairo_set_source_rgb(cr, 0.98, 0.55, 0.10);
    } else {
      cairo_set_source_rgb(cr, 1, 1, 1);
    }
    cairo_set_line_width(cr, 2.0 * unit);
    cairo_stroke(cr);
    cairo_new_path(cr);
    cairo_arc(cr, start.x, start.y, 3.0 * unit, 0, 2 * M_PI);
    // Still uses the line's white or orange, so the fill must come before the dark colour is set
    // for the ring.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_set_line_width(cr, 1.0 * unit);
    cairo_stroke(cr);
  }
}

// Lists the turned bones after "posed", for example "posed: elbow 90°, hand -15°"; with no turns
// the title is just "posed".
std::string Title(const PosePictureInput& input) {
  std::string title = "posed";
  const std::vector<SkinBone>& bones = input.posable->sprite.bones;
  std::string turns;
  for (size_t b = 0; b < bones.size(); ++b) {
    if (input.degrees[b] == 0.0) continue;
    char angle[32];
    std::snprintf(angle, sizeof(angle), "%g", input.degrees[b]);
    // The two escaped bytes are the degree sign in UTF-8, the encoding cairo_show_text expects.
    turns += (turns.empty() ? ": " : ", ") + bones[b].name + " " + angle + "\xc2\xb0";
  }
  return title + turns;
}

}  // namespace

// Puts the rest and posed vertices and both states of the bones into one bounding box. The two
// views therefore share scale and centre and differ only in their translation.
PoseLayout LayOutPosePicture(const PosePictureInput& input) {
  Area rest, posed;
  HalfAreas(input, rest, posed);
  // Starts as an inverted box, so minX stays above maxX until a point is included; the test below
  // uses this to recognise an empty sprite.
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  auto include = [&](Vec2 p) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  };
  const SkinnedSprite& sprite = input.posable->sprite;
  for (const Point2& vertex : sprite.mesh.vertices) include({vertex.x, vertex.y});
  for (const Vec2& vertex : input.posed) include(vertex);
  for (size_t b = 0; b < sprite.bones.size(); ++b) {
    const Vec2 start{sprite.bones[b].start.x, sprite.bones[b].start.y};
    const Vec2 end{sprite.bones[b].end.x, sprite.bones[b].end.y};
    include(start);
    include(end);
    include(Apply(input.motions[b], start));
    include(Apply(input.motions[b], end));
  }
  double scale = 1.0;
  if (minX <= maxX) {
    // The floor avoids dividing by zero when all points share an x or a y. Taking the smaller
    // ratio fits both directions: a 300 by 200 box in a 479 by 450 panel gets min(1.597, 2.25) =
    // 1.597.
    const double spanX = std::max(maxX - minX, 1e-9), spanY = std::max(maxY - minY, 1e-9);
    scale = std::min(rest.width / spanX, rest.height / spanY);
  } else {
    minX = maxX = minY = maxY = 0.0;
  }
  const double centreX = (minX + maxX) / 2, centreY = (minY + maxY) / 2;
  auto view = [&](const Area& area) {
    // The translation puts the box's centre on the panel's centre. With x from 0 to 300 in the
    // left panel it is 14 + 239.5 - 239.5 = 14, so the box spans 14 to 493.
    return Affine2{scale, 0.0, 0.0, scale, area.left + area.width / 2 - scale * centreX,
                   area.top + area.height / 2 - scale * centreY};
  };
  return {view(rest), view(posed)};
}

bool WritePosePicture(const PosePictureInput& input, const std::string& path, std::string& error) {
  const PosableSprite& posable = *input.posable;
  TextureReader reader{&posable.texture, 0};
  cairo_surface_t* texture = cairo_image_surface_create_from_png_stream(ReadTexture, &reader);
  // Cairo reports failure through the status of the returned surface and not through a null
  // pointer, and such a surface is still destroyed.
  if (cairo_surface_status(texture) != CAIRO_STATUS_SUCCESS) {
    error = posable.sprite.mesh.imagePath + ": cannot decode the texture: " +
            cairo_status_to_string(cairo_surface_status(texture));
    cairo_surface_destroy(texture);
    return false;
  }
  const double unit = Unit(input);
  const PoseLayout layout = LayOutPosePicture(input);
  Area rest, posed;
  HalfAreas(input, rest, posed);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, input.width, input.height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  std::vector<Vec2> restPositions;
  for (const Point2& vertex : posable.sprite.mesh.vertices) restPositions.push_back({vertex.x, vertex.y});
  const Area areas[2] = {rest, posed};
  for (int half = 0; half < 2; ++half) {
    const Area& area = areas[half];
    DrawCheckerboard(cr, area, unit);
    cairo_save(cr);
    cairo_rectangle(cr, area.left, area.top, area.width, area.height);
    // Keeps strokes and discs that reach past the panel out of the other half and the title strip;
    // the restore below lifts the clip for the next half.
    cairo_clip(cr);
    const Affine2& view = half == 0 ? layout.rest : layout.posed;
    DrawMesh(cr, texture, posable, half == 0 ? restPositions : input.posed, view, unit);
    DrawBones(cr, posable.sprite.bones, half == 0 ? nullptr : &input.motions, input.degrees, view, unit);
    cairo_restore(cr);
  }
  cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 13 * unit);
  cairo_move_to(cr, rest.left, rest.top - 7 * unit);
  cairo_show_text(cr, ("rest (" + posable.format + ")").c_str());
  cairo_move_to(cr, posed.left, posed.top - 7 * unit);
  cairo_show_text(cr, Title(input).c_str());

  // A cairo context keeps its first error, so this one check covers all the drawing above,
  // including a failed surface creation. It has to be read before the context is destroyed.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  cairo_surface_destroy(texture);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = path + ": cannot write the picture: " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace bbw::tool
