/*
 * Picks the attachment a sprite stands for, works out the affine map from the sprite's pixels to
 * the skeleton's world, and carries the bones back through the inverse of that map. The calls run
 * in that order: ChooseSpineRegion yields an index into the skeleton's attachments, PlaceSprite
 * turns it into a SpinePlacement, and SpineBonesInSprite reads that placement's pixelToWorld. The
 * first two return false with a message in error. SpineBonesInSprite has no way to report a
 * failure, so it relies on PlaceSprite having succeeded.
 */
#include "tools/formats/SpinePlacement.h"

#include <filesystem>

namespace bbw::tool {

namespace {

std::string SlotAndName(const SpineSkeleton& skeleton, const SpineAttachment& attachment) {
  return skeleton.slots[attachment.slot].name + "/" + attachment.name;
}

// One match among the attachment's key in its skin and its optional name and path fields is
// enough. A field that is not a string is passed over, not refused.
bool Matches(const SpineAttachment& attachment, const OrderedJson& value, const std::string& stem) {
  if (attachment.name == stem) return true;
  for (const char* key : {"name", "path"}) {
    const auto found = value.find(key);
    if (found == value.end() || !found->is_string()) continue;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a path with no folder is
    // compared whole.
    const std::string& text = found->get_ref<const std::string&>();
    // An image path may name a folder of the images: "arms/left" matches a sprite "left.png".
    if (text == stem || text.substr(text.rfind('/') + 1) == stem) return true;
  }
  return false;
}

// Both ways of choosing end here, so an attachment of the wrong kind gets a message saying what it
// is instead of being reported as not found.
bool RequireRegion(const SpineSkeleton& skeleton, const SpineAttachment& attachment,
                   std::string& error) {
  if (attachment.type == "region") return true;
  const std::string where = skeleton.path + ": " + AttachmentField(attachment) + ": ";
  if (attachment.type == "mesh") {
    error = where +
            "is already a mesh attachment; only a region attachment is replaced by the weighted "
            "mesh, so name a region with --attachment SLOT/NAME";
  } else {
    error = where + "is a \"" + attachment.type +
            "\" attachment, not a region; name a region with --attachment SLOT/NAME";
  }
  return false;
}

}  // namespace

bool ChooseSpineRegion(const SpineSkeleton& skeleton, const std::string& choice,
                       const std::string& spritePath, int32_t& attachment, std::string& error) {
  const int32_t count = static_cast<int32_t>(skeleton.attachments.size());
  if (!choice.empty()) {
    const size_t slash = choice.find('/');
    if (slash == std::string::npos) {
      error = "bbwjob: --attachment " + choice + ": expected SLOT/NAME";
      return false;
    }
    // The split is at the first slash, so the name may hold slashes itself: "arm/left/hand" means
    // slot "arm" and name "left/hand".
    const std::string slot = choice.substr(0, slash), name = choice.substr(slash + 1);
    for (int32_t a = 0; a < count; ++a) {
      const SpineAttachment& candidate = skeleton.attachments[a];
      if (skeleton.slots[candidate.slot].name == slot && candidate.name == name) {
        attachment = a;
        return RequireRegion(skeleton, candidate, error);
      }
    }
    error = skeleton.path + ": no skin has an attachment \"" + name + "\" in a slot \"" + slot +
            "\"";
    return false;
  }

  const std::string stem = std::filesystem::path(spritePath).stem().string();
  std::vector<int32_t> matches;
  for (int32_t a = 0; a < count; ++a) {
    const SpineAttachment& candidate = skeleton.attachments[a];
    // Meshes take part in the match so that a sprite whose only match is already a mesh gets
    // RequireRegion's message rather than "no region attachment". Other types are ignored here.
    if ((candidate.type == "region" || candidate.type == "mesh") &&
        Matches(candidate, AttachmentJson(skeleton, candidate), stem))
      matches.push_back(a);
  }
  if (matches.empty()) {
    error = skeleton.path + ": no region attachment is named \"" + stem +
            "\" or has that image path, as the sprite " + spritePath +
            " has; name one with --attachment SLOT/NAME";
    return false;
  }
  // The same slot and name in two skins count as two matches, which is why the list gives the skin
  // too.
  if (matches.size() > 1) {
    std::string list;
    for (int32_t a : matches)
      list += (list.empty() ? "" : ", ") + SlotAndName(skeleton, skeleton.attachments[a]) +
              " (skin " + skeleton.attachments[a].skin + ")";
    error = skeleton.path + ": several attachments match the sprite's name \"" + stem + "\": " +
            list + "; name one with --attachment SLOT/NAME";
    return false;
  }
  attachment = matches.front();
  return RequireRegion(skeleton, skeleton.attachments[attachment], error);
}

bool PlaceSprite(const SpineSkeleton& skeleton, int32_t attachment, int32_t imageWidth,
                 int32_t imageHeight, SpinePlacement& placement, std::string& error) {
  // The image size is a divisor in pixelToRegion, so zero has to be refused before that.
  if (imageWidth <= 0 || imageHeight <= 0) {
    error = skeleton.path + ": the sprite has no pixels to place";
    return false;
  }
  const SpineAttachment& chosen = skeleton.attachments[attachment];
  const OrderedJson& value = AttachmentJson(skeleton, chosen);
  const std::string field = AttachmentField(chosen);
  SpineRegion region;
  try {
    // With this check the 0.0 defaults of width and height below are never taken. Otherwise a
    // missing size would only show up later, as a collapsed placement.
    if (!value.contains("width") || !value.contains("height"))
      FailField(field, "a region attachment needs its width and height");
    region.x = OptionalNumber(value, "x", 0.0, field);
    region.y = OptionalNumber(value, "y", 0.0, field);
    region.rotation = OptionalNumber(value, "rotation", 0.0, field);
    region.scaleX = OptionalNumber(value, "scaleX", 1.0, field);
    region.scaleY = OptionalNumber(value, "scaleY", 1.0, field);
    region.width = OptionalNumber(value, "width", 0.0, field);
    region.height = OptionalNumber(value, "height", 0.0, field);
  } catch (const JsonFieldError& failure) {
    error = FieldMessage(skeleton.path, failure);
    return false;
  }

  // Sprite pixels to the attachment's own frame, centred, y up.
  const Affine2 pixelToRegion{region.width * region.scaleX / imageWidth,
                              0.0,
                              0.0,
                              -region.height * region.scaleY / imageHeight,
                              -0.5 * region.width * region.scaleX,
                              0.5 * region.height * region.scaleY};
  // The rotation is applied first and the shift second; swapped, the offset (x, y) would itself be
  // turned. What arrives here is centred on the region: with an image 50 pixels wide, width 100
  // and scaleX 2, pixel column 0 lands at -100 and column 50 at 100.
  const Affine2 regionToBone = Compose(Translation(region.x, region.y),
                                       RotationAbout({0.0, 0.0}, Radians(region.rotation)));
  const SpineBone& bone = skeleton.bones[skeleton.slots[chosen.slot].bone];
  placement.attachment = attachment;
  placement.region = region;
  placement.pixelToWorld = Compose(bone.world, Compose(regionToBone, pixelToRegion));
  Affine2 inverse;
  // The inverse is computed only to prove that one exists, because SpineBonesInSprite inverts the
  // same matrix without looking at the result.
  if (!Invert(placement.pixelToWorld, inverse)) {
    error = skeleton.path + ": " + field +
            ": the region's size or scale, or its bone \"" + bone.name +
            "\"'s world scale, is zero, so the sprite has no place in the skeleton";
    return false;
  }
  return true;
}

std::vector<SkinBone> SpineBonesInSprite(const SpineSkeleton& skeleton,
                                         const SpinePlacement& placement) {
  Affine2 worldToPixel;
  Invert(placement.pixelToWorld, worldToPixel);
  std::vector<SkinBone> bones;
  // One output bone per skeleton bone, in the same order, keeps the copied parent indices valid;
  // leaving a bone out would shift them.
  for (const SpineBone& bone : skeleton.bones) {
    const Vec2 start = Apply(worldToPixel, {bone.world.tx, bone.world.ty});
    // The length is in the bone's own units, so the tip passes through bone.world first: length 10
    // under a world scale of 2 spans 20 skeleton units.
    const Vec2 end = Apply(worldToPixel, Apply(bone.world, {bone.length, 0.0}));
    SkinBone skinBone;
    skinBone.name = bone.name;
    skinBone.parent = bone.parent;
    skinBone.start = {static_cast<float>(start.x), static_cast<float>(start.y)};
    // Copying the start makes both ends exactly equal. A computed end could differ by rounding,
    // and the point handle would become a tiny segment.
    skinBone.end = bone.length == 0.0 ? skinBone.start
                                      : Point2{static_cast<float>(end.x), static_cast<float>(end.y)};
    bones.push_back(std::move(skinBone));
  }
  return bones;
}

}  // namespace bbw::tool
