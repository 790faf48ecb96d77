/*
 * Computes each bone's setup-pose world transform from its local values and its parent's finished
 * world transform, in one pass over the list. The origin is found the same way for all bones with
 * a parent, while the inherit mode decides only the linear part. A parent must therefore stand
 * before its children, and a collapsed direction ends the pass with an error, leaving later bones
 * uncomputed.
 */
#include "tools/formats/SpineWorldTransforms.h"

#include <cmath>

namespace bbw::tool {

namespace {

// Below this squared length (a scale of 1/100) a parent axis has no usable direction: its angle
// would come from rounding noise rather than from the skeleton.
constexpr double collapsedSquaredLength = 1e-4;

// Angles are in degrees. The x axis fills the column (a, c) and the y axis the column (b, d), and
// nothing forces them to be perpendicular, which is how shear is expressed.
Affine2 LinearPart(double xAngle, double xScale, double yAngle, double yScale) {
  Affine2 m;
  m.a = std::cos(Radians(xAngle)) * xScale;
  m.c = std::sin(Radians(xAngle)) * xScale;
  m.b = std::cos(Radians(yAngle)) * yScale;
  m.d = std::sin(Radians(yAngle)) * yScale;
  return m;
}

Affine2 WithoutTranslation(Affine2 m) {
  m.tx = m.ty = 0.0;
  return m;
}

}  // namespace

Affine2 SpineLocalTransform(const SpineBone& bone) {
  // With rotation 30, shearX 10 and shearY 0 the x axis points at 40 degrees and the y axis at
  // 120.
  Affine2 local = LinearPart(bone.rotation + bone.shearX, bone.scaleX,
                             bone.rotation + 90.0 + bone.shearY, bone.scaleY);
  local.tx = bone.x;
  local.ty = bone.y;
  return local;
}

bool ComputeSpineWorldTransforms(std::vector<SpineBone>& bones, std::string& error) {
  for (SpineBone& bone : bones) {
    const Affine2 local = SpineLocalTransform(bone);
    // A root has no parent to inherit from, so its mode is not looked at.
    if (bone.parent < 0) {
      bone.world = local;
      continue;
    }
    const Affine2& parent = bones[bone.parent].world;
    const Vec2 origin = Apply(parent, {bone.x, bone.y});
    Affine2 linear;
    switch (bone.inherit) {
      case SpineInherit::Normal:
        linear = Compose(WithoutTranslation(parent), WithoutTranslation(local));
        break;
      case SpineInherit::OnlyTranslation:
        linear = WithoutTranslation(local);
        break;
      case SpineInherit::NoRotationOrReflection: {
        const double squared = parent.a * parent.a + parent.c * parent.c;
        // Only the x axis is tested, since it gives the angle and is the divisor below. A flat y
        // axis passes and gives across = 0.
        if (squared <= collapsedSquaredLength) {
          error = "bone \"" + bone.name +
                  "\": its inherit mode noRotationOrReflection needs the direction of its "
                  "parent's x axis, which the parent's scale collapses";
          return false;
        }
        const double along = std::sqrt(squared);
        // The absolute value drops the reflection. For parent axes (3, 4) and (0, 2), along is 5
        // and across is 6 / 5 = 1.2.
        const double across = std::fabs(Determinant(parent)) / along;
        const double angle = Degrees(std::atan2(parent.c, parent.a));
        // R(angle) diag(along, across) R(-angle): the parent's stretch along its own axes.
        const Affine2 toParentAxes = LinearPart(angle, 1.0, angle + 90.0, 1.0);
        const Affine2 fromParentAxes = LinearPart(-angle, 1.0, -angle + 90.0, 1.0);
        const Affine2 stretch{along, 0.0, 0.0, across, 0.0, 0.0};
        linear = Compose(Compose(toParentAxes, Compose(stretch, fromParentAxes)),
                         WithoutTranslation(local));
        break;
      }
      case SpineInherit::NoScale:
      case SpineInherit::NoScaleOrReflection: {
        // The shear is left out of this direction because shearAndScale adds it afterwards.
        const Vec2 direction = ApplyLinear(
            parent, {std::cos(Radians(bone.rotation)), std::sin(Radians(bone.rotation))});
        const double squared = direction.x * direction.x + direction.y * direction.y;
        // The test depends on the bone's direction: under parent scales 2 and 0.005, a bone at
        // rotation 0 passes and one at 90 is refused.
        if (squared <= collapsedSquaredLength) {
          error = "bone \"" + bone.name + "\": its inherit mode " +
                  (bone.inherit == SpineInherit::NoScale ? "noScale" : "noScaleOrReflection") +
                  " needs the direction its parent gives to the bone, which the parent's scale "
                  "collapses";
          return false;
        }
        const double length = std::sqrt(squared);
        const double ux = direction.x / length, uy = direction.y / length;
        const double turn =
            bone.inherit == SpineInherit::NoScale && Determinant(parent) < 0.0 ? -1.0 : 1.0;
        // For a direction of (1, 0) the y axis is (0, 1), or (0, -1) when turn is -1.
        const Affine2 frame{ux, -uy * turn, uy, ux * turn, 0.0, 0.0};
        const Affine2 shearAndScale =
            LinearPart(bone.shearX, bone.scaleX, 90.0 + bone.shearY, bone.scaleY);
        linear = Compose(frame, shearAndScale);
        break;
      }
    }
    bone.world = linear;
    bone.world.tx = origin.x;
    bone.world.ty = origin.y;
  }
  return true;
}

}  // namespace bbw::tool
