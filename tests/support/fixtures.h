#pragma once
// Media files for tests, made with the real ffmpeg (ImageMagick for BMP and ICO) on first use,
// once per test process, in a temporary folder that is removed when the process ends.
// To add one: a name below and one row in the recipe table of fixtures.cpp.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

namespace fixture {
// Videos: 1 s of 320×180 at 25 frames per second, H.264 (yuv420p); audio is 1 s of sine AAC.
inline constexpr std::string_view kClip = "clip.mp4";               // video 0, audio 1
inline constexpr std::string_view kTwoAudio = "two_audio.mp4";      // video 0, audio 1 and 2
inline constexpr std::string_view kVideoOnly = "video_only.mp4";    // video 0, no audio
inline constexpr std::string_view kAudioOnly = "audio_only.m4a";    // audio 0, no video
inline constexpr std::string_view kTimecodeMov = "timecode.mov";    // video 0, audio 1, tmcd 2 at 01:00:00:00
inline constexpr std::string_view kColorTagged = "color_tagged.mp4";  // bt709 primaries/transfer/matrix, tv range
inline constexpr std::string_view kDamaged = "damaged.mp4";         // kClip cut after 4 KiB: no moov atom
// Camera-like: 2 frames of 1920×1080 at 25 frames per second (H.264), 48 kHz PCM audio and a
// timecode track at 01:00:00:00 (video 0, audio 1, tmcd 2). The size at which ffmpeg's MOV
// muxer treats 10-bit H.264 as AVC-Intra.
inline constexpr std::string_view kCameraMov = "camera.mov";
// 4 frames of 320×180 at 29.97 frames per second (H.264), 48 kHz PCM audio and a drop-frame
// timecode track at 01:00:00;00 (video 0, audio 1, tmcd 2), as NTSC cameras write them.
inline constexpr std::string_view kDropFrameMov = "drop_frame.mov";
inline constexpr std::string_view kDropFrameTimecode = "01:00:00;00";
// Sizes that 4:2:0 or 4:2:2 cannot hold, as screen recordings and crops have them: 3 frames at
// 25 frames per second of H.264 4:4:4 (which can), AAC audio (video 0, audio 1). The crop of
// camera footage keeps a timecode track at 10:00:00:00 (tmcd 2); the screen recordings have none.
inline constexpr std::string_view kOddWidthMov = "odd_width.mov";    // 319×180, timecode
inline constexpr std::string_view kOddHeightMov = "odd_height.mov";  // 320×179
inline constexpr std::string_view kOddSizeMov = "odd_size.mov";      // 319×179
inline constexpr std::string_view kOddWidthTimecode = "10:00:00:00";
// A phone clip held upright: stored lying down at 320×181 (an odd side, H.264 4:4:4, AAC) with a
// display matrix that turns it by 90°, so players and ffmpeg show it 181×320.
inline constexpr std::string_view kTurnedPhoneMov = "turned_phone.mov";
// 3 frames of 320×180 at 50 frames per second (H.264) whose timecode track counts 50 a second
// from kFiftyTimecode (video 0, tmcd 1).
inline constexpr std::string_view kFiftyMov = "fifty.mov";
inline constexpr std::string_view kFiftyTimecode = "12:34:56:49";
// The same pictures beside a timecode track that counts 25 a second from kFiftyCount25Timecode,
// as cameras write it for 50p (video 0, tmcd 1).
inline constexpr std::string_view kFiftyCount25Mov = "fifty_count25.mov";
inline constexpr std::string_view kFiftyCount25Timecode = "12:34:56:24";
// kFiftyMov's pictures copied into Matroska, whose video stream's tags hold the timecode under the
// key "TIMECODE" (video 0).
inline constexpr std::string_view kFiftyMkv = "fifty.mkv";
// Still images of kImageWidth × kImageHeight, one per decoder the application reads.
inline constexpr std::string_view kJpeg = "image.jpg";
inline constexpr std::string_view kPng = "image.png";
inline constexpr std::string_view kGif = "image.gif";
inline constexpr std::string_view kTiff = "image.tif";
inline constexpr std::string_view kWebp = "image.webp";
inline constexpr std::string_view kBmp = "image.bmp";
inline constexpr std::string_view kIco = "image.ico";
inline constexpr unsigned kImageWidth = 64;
inline constexpr unsigned kImageHeight = 48;
// A JPEG photo of 2400×1600 full of noise: encoding it takes this process a few hundred
// milliseconds, long enough to be caught at it.
inline constexpr std::string_view kNoisyPhoto = "noisy_photo.jpg";
}  // namespace fixture

// The path of the named fixture, made now if this process has not made it yet. Thread-safe.
// Throws std::runtime_error (with the tool's own words) when it cannot be made.
std::filesystem::path media_fixture(std::string_view name);

// Runs the real ffmpeg with "-hide_banner -loglevel error -y" and then `args`; throws
// std::runtime_error with ffmpeg's standard error when it fails. For tests that need a file
// of their own.
void run_ffmpeg(const std::vector<std::string>& args);

}  // namespace testing_support
