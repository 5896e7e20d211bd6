#include "stills/image_colour.h"

#include <lcms2.h>

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "stills/image_library.h"

namespace image_library {
namespace {

enum class ColourSpace { rgb, grey, cmyk, other };

ColourSpace colour_space(const vips::VImage& image) {
  switch (vips_image_guess_interpretation(image.get_image())) {
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB16:
      return image.bands() >= 3 ? ColourSpace::rgb : ColourSpace::other;
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
      return ColourSpace::grey;
    case VIPS_INTERPRETATION_CMYK:
      return image.bands() >= 4 ? ColourSpace::cmyk : ColourSpace::other;
    default:
      return ColourSpace::other;
  }
}

cmsColorSpaceSignature profile_space(ColourSpace space) {
  switch (space) {
    case ColourSpace::rgb: return cmsSigRgbData;
    case ColourSpace::grey: return cmsSigGrayData;
    default: return cmsSigCmykData;
  }
}

struct ContextFree {
  void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
using ContextPtr = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextFree>;
struct ProfileFree {
  void operator()(cmsHPROFILE profile) const { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, ProfileFree>;

void ignore_profile_error(cmsContext, cmsUInt32Number, const char*) {}

// The intent to read the profile with: relative colorimetric, as viewers do, where the profile
// has it; perceptual where it has only that (print profiles made for photos often do). Nothing
// when the profile cannot be read, is of another colour space than the picture, or has neither.
// Read in a context of its own, so that a damaged profile leaves no message in libvips' error
// buffer.
std::optional<VipsIntent> input_intent(const void* data, size_t length, ColourSpace space) {
  const ContextPtr context(cmsCreateContext(nullptr, nullptr));
  if (!context) return std::nullopt;
  cmsSetLogErrorHandlerTHR(context.get(), ignore_profile_error);
  const ProfilePtr profile(cmsOpenProfileFromMemTHR(context.get(), data, static_cast<cmsUInt32Number>(length)));
  if (!profile || cmsGetColorSpace(profile.get()) != profile_space(space)) return std::nullopt;
  if (cmsIsIntentSupported(profile.get(), INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT)) {
    return VIPS_INTENT_RELATIVE;
  }
  if (cmsIsIntentSupported(profile.get(), INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)) {
    return VIPS_INTENT_PERCEPTUAL;
  }
  return std::nullopt;
}

vips::VImage to_srgb_through(const vips::VImage& image, VipsIntent intent) {
  return image.icc_transform(
      "srgb", vips::VImage::option()->set("embedded", true)->set("depth", 8)->set("intent", intent));
}

// RGB: every level of red and of green, against blue levels spread across the range. Grey:
// every level.
vips::VImage colour_samples(ColourSpace space) {
  if (space == ColourSpace::grey) {
    return vips::VImage::xyz(256, 1)[0].cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  }
  const vips::VImage x = vips::VImage::xyz(256, 256)[0];
  const vips::VImage y = vips::VImage::xyz(256, 256)[1];
  return vips::VImage::bandjoin(std::vector<vips::VImage>{x, y, (x + y) & 255}).cast(VIPS_FORMAT_UCHAR).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Makers write sRGB profiles of their own (tabulated curves, other versions, grey ones on the
// sRGB curve), and converting through one moves a few values by a level. A profile that moves no
// sample further is sRGB: its pictures are left as they were, to the byte.
bool profile_is_srgb(const vips::VImage& image, ColourSpace space, VipsIntent intent) {
  size_t length = 0;
  const void* profile = image.get_blob(VIPS_META_ICC_NAME, &length);
  vips::VImage samples = colour_samples(space);
  // Borrowed: `samples` is gone before `image` lets go of its profile.
  samples.set(VIPS_META_ICC_NAME, nullptr, const_cast<void*>(profile), length);
  const vips::VImage as_srgb =
      space == ColourSpace::grey ? vips::VImage::bandjoin(std::vector<vips::VImage>(3, samples)) : samples;
  return (to_srgb_through(samples, intent) - as_srgb).abs().max() <= 1;
}

}  // namespace

vips::VImage in_srgb_colours(const vips::VImage& image) {
  if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return image;
  const ColourSpace space = colour_space(image);
  if (space == ColourSpace::other) return image;
  start();
  try {
    size_t length = 0;
    const void* profile = image.get_blob(VIPS_META_ICC_NAME, &length);
    const std::optional<VipsIntent> intent = input_intent(profile, length, space);
    if (!intent) return image;
    // Print profiles are never sRGB.
    if (space != ColourSpace::cmyk && profile_is_srgb(image, space, *intent)) return image;
    return to_srgb_through(image, *intent);
  } catch (const vips::VError&) {
    // A profile the library refuses: the picture takes the road it took before profiles were
    // read.
    vips_error_clear();
    return image;
  }
}

}  // namespace image_library
