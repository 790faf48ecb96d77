/*
 * Turns the user's rotation options into one affine motion per bone. ParseBoneRotation splits an
 * option into a name and an angle, AnglesByBone gathers the angles into a vector indexed like the
 * bones, and PoseBones uses that vector to compose motions from the roots down.
 */
#include "tools/pose/BonePose.h"

#include <cmath>
#include <cstdlib>

namespace bbw::tool {

bool ParseBoneRotation(const std::string& text, BoneRotation& rotation, std::string& error) {
  const size_t equals = text.rfind('=');
  // An empty number has to be refused here: strtod would consume nothing, and the end test below
  // would then accept it as 0.
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    error = "bbwjob: --rotate " + text + ": expected BONE=DEGREES, for example elbow=90";
    return false;
  }
  const std::string number = text.substr(equals + 1);
  char* end = nullptr;
  const double degrees = std::strtod(number.c_str(), &end);
  // The end test refuses trailing text such as "90deg"; the finite test refuses "inf" and "nan",
  // which strtod accepts.
  if (end != number.c_str() + number.size() || !std::isfinite(degrees)) {
    error = "bbwjob: --rotate " + text + ": \"" + number + "\" is not a number of degrees";
    return false;
  }
  rotation.bone = text.substr(0, equals);
  rotation.degrees = degrees;
  return true;
}

bool AnglesByBone(const std::vector<SkinBone>& bones, const std::vector<BoneRotation>& rotations,
                  std::vector<double>& degrees, std::string& error) {
  degrees.assign(bones.size(), 0.0);
  for (const BoneRotation& rotation : rotations) {
    size_t b = 0;
    while (b < bones.size() && bones[b].name != rotation.bone) ++b;
    if (b == bones.size()) {
      std::string names;
      for (const SkinBone& bone : bones) names += (names.empty() ? "" : ", ") + bone.name;
      error = "bbwjob: --rotate: no bone named \"" + rotation.bone + "\" (the bones are " + names +
              ")";
      return false;
    }
    degrees[b] += rotation.degrees;
  }
  return true;
}

std::vector<Affine2> PoseBones(const std::vector<SkinBone>& bones,
                               const std::vector<double>& degrees) {
  std::vector<Affine2> motions;
  for (size_t b = 0; b < bones.size(); ++b) {
    const SkinBone& bone = bones[b];
    // Counterclockwise on screen is from y towards x in the sprite's y-down axes.
    const Affine2 turn = RotationAbout({bone.start.x, bone.start.y}, -Radians(degrees[b]));
    // At this point the vector holds only the bones before b, so a parent's index must be smaller
    // than its child's.
    motions.push_back(bone.parent >= 0 ? Compose(motions[bone.parent], turn) : turn);
  }
  return motions;
}

}  // namespace bbw::tool
