// rdot_stereogram-video: the part of rdot_stereogram that links FFmpeg's libraries, started
// only when a video is read or written (see src/platform/video_pipe.h).
//
//   rdot_stereogram-video encode PATH CONTAINER WIDTH HEIGHT FPS QUALITY file|stream
//     reads frames of WIDTH x HEIGHT RGB bytes on standard input until its end and writes the
//     video to descriptor 3 (a file, or a stream: MP4 is then fragmented). CONTAINER is mp4,
//     mkv or webm; QUALITY 0 to 100, or -1 for near-lossless.
//   rdot_stereogram-video decode PATH
//     writes "V WIDTH HEIGHT FPS FRAMES\n" (FRAMES 0 when unknown), then 'F' and each frame's
//     luma as WIDTH x HEIGHT 16-bit little-endian samples, and 'Z' at the end.
// Errors: one line, "E " and the message on standard output for decode, the message alone for
// encode; exit status 2.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The encoders' own thread count: fixed, so the bytes do not depend on the machine or --threads.
constexpr int encoder_threads = 8;

// Turns an FFmpeg error code into text. The buffer starts zeroed and has the size FFmpeg names for
// this purpose, so the result is a terminated string.
std::string av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Ends the helper at once: what it holds goes with the process.
[[noreturn]] void fail(const std::string& message, bool decode) {
  // Errors share standard output with decode's frames, so the "E " line lands after whatever was
  // printed before it. _exit does not flush stdio, so without the fflush the message would be
  // lost.
  std::printf("%s%s\n", decode ? "E " : "", message.c_str());
  std::fflush(stdout);
  _exit(2);
}

// Fills data with exactly size bytes, going round again because a pipe may hand over less than was
// asked. On false, at_end is true only if none of this block had arrived, which is how encode
// tells the end of the frames from a cut one: for a 2 x 2 frame of 12 bytes, 0 bytes is the end
// and 5 is a short frame. On true, at_end is left untouched.
bool read_full(int fd, std::uint8_t* data, std::size_t size, bool& at_end) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      at_end = got == 0;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The muxer's output callback: writes the whole block to descriptor 3, carrying on after partial
// writes and interrupted calls. FFmpeg expects the byte count back, or a negative error code,
// which then surfaces from the muxing calls in encode.
int write_packet(void*, std::uint8_t* data, int size) {
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(size)) {
    const ssize_t n = write(3, data + done, static_cast<std::size_t>(size) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AVERROR(EIO);
    done += static_cast<std::size_t>(n);
  }
  return size;
}
std::int64_t seek_output(void*, std::int64_t offset, int whence) {
  // FFmpeg also uses this callback to ask for the file's size; -1 says that is not supported.
  // AVSEEK_FORCE is a flag mixed into whence that lseek does not know, so it is masked off.
  if (whence == AVSEEK_SIZE) return -1;
  return lseek(3, offset, whence & ~AVSEEK_FORCE);
}

// The encoder for a container: the first Debian's FFmpeg has, and whether it takes 4:4:4.
struct Choice {
  // Stays null when none of the wanted encoders is in this FFmpeg build; encode must check it
  // before use.
  const AVCodec* codec = nullptr;
  bool full_chroma = false;
};
// Any container other than webm gets H.264. For webm the list is in order of preference, and the
// first encoder present wins.
Choice choose_encoder(const std::string& container) {
  const char* const h264[] = {"libx264"};
  const char* const webm[] = {"libvpx-vp9", "libaom-av1", "libsvtav1"};
  Choice choice;
  // Taking the list as auto& keeps it an array of known length, so one lambda serves both lists.
  const auto try_names = [&](auto& names) {
    for (const char* name : names) {
      if (const AVCodec* c = avcodec_find_encoder_by_name(name)) {
        choice.codec = c;
        // SVT-AV1 is the one encoder here that takes only 4:2:0.
        choice.full_chroma = std::strcmp(name, "libsvtav1") != 0;
        return;
      }
    }
  };
  if (container == "webm")
    try_names(webm);
  else
    try_names(h264);
  return choice;
}

// Encodes the frames from standard input into descriptor 3; path serves only to name the video in
// messages. The order matters: the codec's settings come before it is opened, its parameters are
// copied to the stream after that, the header precedes any packet, and the encoder is emptied
// before the trailer.
int encode(const std::string& path, const std::string& container, int width, int height, double fps,
           int quality, bool stream_out) {
  const Choice choice = choose_encoder(container);
  if (choice.codec == nullptr) fail(path + ": this FFmpeg has no encoder for ." + container, false);
  // 4:2:0 stores one colour sample for each 2 x 2 block, so an odd side cannot be halved: 1921 x
  // 1080 is refused here, while a 4:4:4 encoder takes it.
  if (!choice.full_chroma && (width % 2 != 0 || height % 2 != 0)) {
    fail(path + ": " + choice.codec->name +
             " takes 4:2:0 only, which needs an even width and height (" + std::to_string(width) +
             " x " + std::to_string(height) + ")",
         false);
  }
  // Being told "file" is not enough: lseek fails on a pipe, and the output is then handled as a
  // stream.
  const bool seekable = !stream_out && lseek(3, 0, SEEK_CUR) >= 0;
  AVFormatContext* format = nullptr;
  // FFmpeg's muxer for .mkv is called matroska; the other container names are passed as they are.
  const char* format_name = container == "mkv" ? "matroska" : container.c_str();
  if (avformat_alloc_output_context2(&format, nullptr, format_name, nullptr) < 0 || !format)
    fail(path + ": cannot make a ." + container + " file", false);
  constexpr int buffer_size = 1 << 16;
  // This must come from av_malloc, because FFmpeg may free or replace the buffer. That is also why
  // the cleanup frees format->pb->buffer and not this pointer.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(buffer_size));
  format->pb = avio_alloc_context(buffer, buffer_size, 1, nullptr, nullptr, write_packet,
                                  seekable ? seek_output : nullptr);
  format->pb->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  // BITEXACT keeps things such as library version strings out of the file, so that the same frames
  // give the same bytes. CUSTOM_IO tells FFmpeg that pb belongs to the caller, who must free it.
  format->flags |= AVFMT_FLAG_BITEXACT | AVFMT_FLAG_CUSTOM_IO;

  AVStream* stream = avformat_new_stream(format, nullptr);
  AVCodecContext* codec = avcodec_alloc_context3(choice.codec);
  // The rate becomes a fraction and one tick of the codec's clock is one frame: 12.5 frames a
  // second is 25/2, the time base is 2/25, and frame 25 falls at 2 seconds. This is why the frame
  // number can serve as pts.
  const AVRational rate = av_d2q(fps, 100000);
  codec->width = width;
  codec->height = height;
  codec->time_base = av_inv_q(rate);
  codec->framerate = rate;
  codec->pix_fmt = choice.full_chroma ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
  codec->thread_count = encoder_threads;
  codec->gop_size = 250;
  codec->flags |= AV_CODEC_FLAG_BITEXACT;
  // Some containers, MP4 and Matroska among them, keep the codec's headers once in the file
  // header. The encoder must know this before it is opened.
  if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const std::string name = choice.codec->name;
  // --quality 0 to 100 onto each codec's own scale of constant quality (lower is better);
  // near-lossless when not given.
  if (name == "libx264") {
    // Quality 100 gives 0 and quality 0 gives 51, the ends of x264's 8-bit scale; 75 gives 25 *
    // 0.51 = 12.75, rounded to 13. A negative quality means not given and selects 4.
    const int crf = quality < 0 ? 4 : static_cast<int>(std::lround((100 - quality) * 0.51));
    av_opt_set_int(codec->priv_data, "crf", crf, 0);
    av_opt_set(codec->priv_data, "preset", "veryfast", 0);
    // A short lookahead: x264's default (and its frame threads) hold hundreds of MB of
    // 1920 x 1080 4:4:4 frames.
    av_opt_set_int(codec->priv_data, "rc-lookahead", 10, 0);
  } else if (name == "libvpx-vp9") {
    // The same mapping onto a scale of 0 to 63: quality 75 gives 15.75, rounded to 16.
    const int crf = quality < 0 ? 8 : static_cast<int>(std::lround((100 - quality) * 0.63));
    av_opt_set_int(codec->priv_data, "crf", crf, 0);
    // With libvpx, crf means constant quality only when the bit rate is zero; otherwise the rate
    // acts as a cap.
    codec->bit_rate = 0;
    av_opt_set_int(codec->priv_data, "cpu-used", 8, 0);
    av_opt_set(codec->priv_data, "deadline", "realtime", 0);
    av_opt_set_int(codec->priv_data, "row-mt", 1, 0);
  } else {
    const int crf = quality < 0 ? 8 : static_cast<int>(std::lround((100 - quality) * 0.63));
    av_opt_set_int(codec->priv_data, "crf", crf, 0);
    // Both AV1 encoders get speed 8, but SVT-AV1 calls the setting preset.
    av_opt_set_int(codec->priv_data, name == "libaom-av1" ? "cpu-used" : "preset", 8, 0);
  }
  if (int e = avcodec_open2(codec, choice.codec, nullptr); e < 0)
    fail(path + ": cannot start " + name + ": " + av_error(e), false);
  // Copied only after the open, because that is when the encoder produces the global headers the
  // container needs.
  avcodec_parameters_from_context(stream->codecpar, codec);
  stream->time_base = codec->time_base;
  AVDictionary* options = nullptr;
  // A plain MP4 is completed by going back in the file, which a stream cannot do. These flags
  // write an empty index first and then self-contained fragments.
  if (container == "mp4" && !seekable)
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  if (int e = avformat_write_header(format, &options); e < 0)
    fail(path + ": cannot write the header: " + av_error(e), false);
  av_dict_free(&options);

  // The size stays the same, so this only converts RGB to the codec's YUV layout, reducing the
  // colour planes where that is 4:2:0.
  SwsContext* scale = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, codec->pix_fmt,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                     nullptr, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->format = codec->pix_fmt;
  frame->width = width;
  frame->height = height;
  // The format and size must be set on the frame first, as the planes are allocated from them.
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  // Writes out each packet the encoder has ready. EAGAIN means it wants more frames, EOF that it
  // has been emptied; neither is a failure.
  const auto drain = [&] {
    for (;;) {
      const int e = avcodec_receive_packet(codec, packet);
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return;
      if (e < 0) fail(path + ": encoding failed: " + av_error(e), false);
      // The muxer may have changed the stream's time base while writing the header, so times are
      // converted for each packet. From 1/25 to 1/12800, a time of 3 becomes 1536.
      // av_interleaved_write_frame takes over the packet's data and leaves it blank, ready for the
      // next round.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (int w = av_interleaved_write_frame(format, packet); w < 0)
        fail(path + ": cannot write: " + av_error(w), false);
    }
  };
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::int64_t k = 0;; ++k) {
    bool at_end = false;
    if (!read_full(0, rgb.data(), rgb.size(), at_end)) {
      if (!at_end) fail(path + ": frame " + std::to_string(k + 1) + " came short", false);
      break;
    }
    // The encoder may still hold a reference to the last picture's planes. This gives the frame
    // planes of its own when needed, so that sws_scale does not overwrite a picture still waiting
    // to be encoded.
    av_frame_make_writable(frame);
    const std::uint8_t* source[1] = {rgb.data()};
    const int stride[1] = {width * 3};
    sws_scale(scale, source, stride, 0, height, frame->data, frame->linesize);
    frame->pts = k;
    if (int e = avcodec_send_frame(codec, frame); e < 0)
      fail(path + ": encoding failed: " + av_error(e), false);
    drain();
  }
  // A null frame marks the end of input. The encoder then releases the frames it held back, so
  // drain has to run once more before the trailer is written.
  avcodec_send_frame(codec, nullptr);
  drain();
  if (int e = av_write_trailer(format); e < 0)
    fail(path + ": cannot finish: " + av_error(e), false);
  avio_flush(format->pb);
  sws_freeContext(scale);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  av_freep(&format->pb->buffer);
  avio_context_free(&format->pb);
  avformat_free_context(format);
  return 0;
}

// Writes the video's frames to standard output in the form described at the top. Once the V line
// is out, failures still go down the same stream as an E line, so a reader must expect one in
// place of any frame.
int decode(const std::string& path) {
  AVFormatContext* format = nullptr;
  if (int e = avformat_open_input(&format, path.c_str(), nullptr, nullptr); e < 0)
    fail(path + ": " + av_error(e), true);
  if (int e = avformat_find_stream_info(format, nullptr); e < 0)
    fail(path + ": " + av_error(e), true);
  const AVCodec* codec_type = nullptr;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec_type, 0);
  if (index == AVERROR_STREAM_NOT_FOUND) fail(path + ": no video stream", true);
  if (index < 0 || codec_type == nullptr) {
    const AVStream* s = index >= 0 ? format->streams[index] : nullptr;
    fail(path + ": unsupported video codec" +
             (s ? std::string(" ") + avcodec_get_name(s->codecpar->codec_id) : std::string()),
         true);
  }
  AVStream* stream = format->streams[index];
  AVCodecContext* codec = avcodec_alloc_context3(codec_type);
  avcodec_parameters_to_context(codec, stream->codecpar);
  codec->thread_count = encoder_threads;
  // Damaged data is an error, not a frame patched up from its neighbours.
  codec->err_recognition |= AV_EF_EXPLODE;
  if (int e = avcodec_open2(codec, codec_type, nullptr); e < 0)
    fail(path + ": cannot decode " + codec_type->name + ": " + av_error(e), true);
  // The size is fixed here for the whole run: the V line announces it, luma is allocated for it,
  // and receive refuses a frame of any other size.
  const int width = codec->width, height = codec->height;
  if (width <= 0 || height <= 0) fail(path + ": the video has no size", true);
  const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
  // A rate that cannot be told is sent as 0, which also avoids dividing by a zero denominator.
  const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
  std::printf("V %d %d %.6f %lld\n", width, height, fps,
              static_cast<long long>(std::max<std::int64_t>(0, stream->nb_frames)));
  SwsContext* scale = nullptr;
  std::vector<std::uint16_t> luma(static_cast<std::size_t>(width) * height);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::int64_t frames = 0;
  // Sends on all the frames the decoder has ready, which after one packet may be none or several.
  // EAGAIN asks for more packets, and EOF comes once the decoder has been emptied.
  const auto receive = [&] {
    for (;;) {
      const int e = avcodec_receive_frame(codec, frame);
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return;
      if (e < 0) fail(path + ": frame " + std::to_string(frames + 1) + ": " + av_error(e), true);
      if (frame->width != width || frame->height != height) {
        fail(path + ": frame " + std::to_string(frames + 1) + " is " +
                 std::to_string(frame->width) + " x " + std::to_string(frame->height) + ", not " +
                 std::to_string(width) + " x " + std::to_string(height),
             true);
      }
      // The converter is reused while the pixel format stays the same and rebuilt if it changes in
      // mid-video. Since the size is unchanged, nothing is resampled; sources of more than 8 bits
      // keep their finer steps in the 16-bit output.
      scale = sws_getCachedContext(scale, width, height, static_cast<AVPixelFormat>(frame->format),
                                   width, height, AV_PIX_FMT_GRAY16LE, SWS_POINT, nullptr, nullptr,
                                   nullptr);
      std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(luma.data())};
      // Strides count bytes, and each sample has two.
      const int stride[1] = {width * 2};
      sws_scale(scale, frame->data, frame->linesize, 0, height, out, stride);
      std::fputc('F', stdout);
      // A short write ends the process at once with status 0 and without an E line.
      if (std::fwrite(luma.data(), 2, luma.size(), stdout) != luma.size()) _exit(0);
      ++frames;
    }
  };
  for (;;) {
    const int e = av_read_frame(format, packet);
    if (e == AVERROR_EOF) break;
    if (e < 0) fail(path + ": after frame " + std::to_string(frames) + ": " + av_error(e), true);
    // Packets of other streams, such as sound, are skipped, but they too must be released by the
    // av_packet_unref below.
    if (packet->stream_index == index) {
      if (int s = avcodec_send_packet(codec, packet); s < 0 && s != AVERROR(EAGAIN))
        fail(path + ": frame " + std::to_string(frames + 1) + ": " + av_error(s), true);
      receive();
    }
    av_packet_unref(packet);
  }
  // Decoders hold frames back for reordering and for their threads. The null packet makes them
  // give up the rest; without it the last frames would be missing.
  avcodec_send_packet(codec, nullptr);
  receive();
  if (frames == 0) fail(path + ": the video has no frames", true);
  // Written only after the last frame, so a reader can tell a finished video from one whose helper
  // died midway.
  std::fputc('Z', stdout);
  std::fflush(stdout);
  sws_freeContext(scale);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // FFmpeg logs to standard error by default; errors are reported through fail instead.
  av_log_set_level(AV_LOG_QUIET);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 8 && args[0] == "encode") {
    const int width = std::atoi(args[3].c_str()), height = std::atoi(args[4].c_str());
    const double fps = std::atof(args[5].c_str());
    // atoi and atof give 0 for text that is not a number, so such arguments are refused here as
    // well. The negated comparison also catches a NaN rate.
    if (width <= 0 || height <= 0 || !(fps > 0)) fail("encode: bad size or frame rate", false);
    return encode(args[1], args[2], width, height, fps, std::atoi(args[6].c_str()),
                  args[7] == "stream");
  }
  if (args.size() == 2 && args[0] == "decode") return decode(args[1]);
  std::fprintf(
      stderr,
      "usage: rdot_stereogram-video encode PATH CONTAINER WIDTH HEIGHT FPS QUALITY file|stream\n"
      "       rdot_stereogram-video decode PATH\n"
      "(started by rdot_stereogram for videos)\n");
  return 2;
}
