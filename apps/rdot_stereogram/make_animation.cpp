/*
 * Makes a sequence of stereograms from a sequence of depth maps and writes them as one animation
 * or a folder of pictures. wants_animation decides whether a command takes this path, and
 * make_animation runs it. open_frames picks a DepthFrames source, which yields one depth map at a
 * time; AnimationFrames turns each into a picture on the calling thread, and EncoderThread hands
 * the pictures to the AnimationWriter on a thread of its own. The first depth map is read before
 * the output is opened, because its size fixes that of the whole animation. The encoder must be
 * stopped before the writer is finished.
 */
#include "make_animation.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/worker_threads.h"
#include "make_inputs.h"
#include "model/depth_render.h"
#include "platform/animation_read.h"
#include "platform/animation_write.h"
#include "platform/model_loader.h"
#include "sirds/coherent_frames.h"

namespace rdot {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double default_fps = 12;

// A path that stat cannot examine counts as no folder, and so does "-", which stands for a
// standard stream. stat follows symbolic links, so a link to a folder is one.
bool is_folder(const std::string& path) {
  struct stat st {};
  return path != "-" && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A numbered pattern's one conversion, %0Nd (N 1 to 9): the text before and after it and N.
// Nothing when the path holds no '%'; Error for any other conversion.
struct Numbered {
  std::string before, after;
  int digits = 0;
  // Pads with zeros but never cuts: with 4 digits, 7 gives 0007 and 12345 stays 12345.
  std::string name(int k) const {
    std::string number = std::to_string(k);
    if (static_cast<int>(number.size()) < digits)
      number.insert(0, static_cast<std::size_t>(digits) - number.size(), '0');
    return before + number + after;
  }
};
std::optional<Numbered> numbered_pattern(const std::string& path) {
  const std::size_t at = path.find('%');
  if (at == std::string::npos) return std::nullopt;
  // The length is tested first, so that the three characters after the % can be read. In
  // frame-%04d.png the % is at 6, which gives "frame-" before, ".png" after and 4 digits.
  const bool good = at + 4 <= path.size() && path[at + 1] == '0' && path[at + 2] >= '1' &&
                    path[at + 2] <= '9' && path[at + 3] == 'd' &&
                    path.find('%', at + 4) == std::string::npos;
  if (!good) {
    throw Error("'" + path +
                "': a numbered pattern takes one %0Nd (such as frame-%04d.png) and no other %");
  }
  return Numbered{path.substr(0, at), path.substr(at + 4), path[at + 2] - '0'};
}

// Names compared with their runs of digits as numbers, so frame-2 comes before frame-10.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9')
        ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9')
        ++ej;
      // Runs are compared as text without leading zeros, so a long run cannot overflow a number.
      // The longer one is the larger, and equal lengths compare digit by digit. For 2 and 10 the
      // lengths 1 and 2 decide.
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      // In a run of zeros find_first_not_of finds nothing; min then limits the erase to the whole
      // run, which becomes empty and sorts lowest.
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name has ended with no difference so far, so the one with less left comes first.
  return a.size() - i < b.size() - j;
}

// The depth frames, read one at a time.
class DepthFrames {
 public:
  virtual ~DepthFrames() = default;
  virtual int count() const = 0;  // 0: not known in advance
  // 0 means that the source has no rate of its own.
  virtual double fps() const { return 0; }
  // The files the frames come from.
  virtual std::vector<std::string> files() const = 0;
  // The next frame (name: how a message names it); false after the last.
  virtual bool next(DepthField& depth, std::string& name) = 0;
};

// One depth map per file, in the order of the paths. Like the other sources it keeps a reference
// to the options, which must outlive it.
class FileFrames final : public DepthFrames {
 public:
  FileFrames(const MakeOptions& o, std::vector<std::string> paths, int threads)
      : o_(o), paths_(std::move(paths)), threads_(threads) {}
  int count() const override { return static_cast<int>(paths_.size()); }
  std::vector<std::string> files() const override { return paths_; }
  bool next(DepthField& depth, std::string& name) override {
    if (next_ >= paths_.size()) return false;
    name = "frame " + std::to_string(next_ + 1) + " (" + paths_[next_] + ")";
    depth = load_depth_frame(o_, paths_[next_], threads_);
    ++next_;
    return true;
  }

 private:
  const MakeOptions& o_;
  std::vector<std::string> paths_;
  int threads_;
  std::size_t next_ = 0;
};

class AnimatedFrames final : public DepthFrames {
 public:
  AnimatedFrames(const MakeOptions& o, const std::string& path, AnimationKind kind, int threads)
      : o_(o), path_(path), threads_(threads) {
    ImageLimits limits;
    limits.max_pixels = max_picture_pixels;
    reader_ = open_animation_reader(path, kind, limits);
  }
  int count() const override { return reader_->frame_count(); }
  double fps() const override { return reader_->fps(); }
  std::vector<std::string> files() const override { return {path_}; }
  bool next(DepthField& depth, std::string& name) override {
    RasterImage frame;
    if (!reader_->next(frame)) return false;
    ++read_;
    name = "frame " + std::to_string(read_) + " of " + path_;
    depth = depth_frame_of(o_, std::move(frame), threads_);
    return true;
  }

 private:
  const MakeOptions& o_;
  std::string path_;
  int threads_;
  std::unique_ptr<AnimationReader> reader_;
  int read_ = 0;
};

// A 3D model turning once about Y: frame k turned by 360 k / N degrees more than --rotate says,
// every frame fitted by the same bounding sphere, so that the model neither grows nor shrinks.
class TurntableFrames final : public DepthFrames {
 public:
  TurntableFrames(const MakeOptions& o, int threads) : o_(o) {
    if (!o.depth_path || !is_model_path(*o.depth_path) || !o.more_depth_paths.empty())
      throw Error("--turntable turns one 3D model: give it as DEPTH (STL, OBJ, PLY, glTF, ...)");
    view_ = o.model_view;  // --rotate and the others
    view_.width = o.width.value_or(1280);
    view_.height = o.height.value_or(800);
    view_.threads = threads;
    view_.fit_sphere = true;
    // Kept apart because next overwrites the angle in view_ for each frame.
    first_turn_ = view_.rotate_degrees[1];
    triangles_ = load_model(*o.depth_path);
  }
  int count() const override { return o_.turntable; }
  std::vector<std::string> files() const override { return {*o_.depth_path}; }
  bool next(DepthField& depth, std::string& name) override {
    if (next_ >= o_.turntable) return false;
    name = "frame " + std::to_string(next_ + 1) + " of " + *o_.depth_path;
    // Worked out from the frame number, not added up, so rounding errors do not gather. With 4
    // frames and a start of 0 the turns are 0, 90, 180 and 270; 360 is left out, as it would
    // repeat the first frame when the animation loops.
    view_.rotate_degrees[1] = first_turn_ + 360.0 * next_ / o_.turntable;
    const std::vector<std::uint16_t> values = render_depth(triangles_, view_);
    depth.width = view_.width;
    depth.height = view_.height;
    depth.values.resize(values.size());
    std::copy(values.begin(), values.end(), depth.values.begin());
    if (o_.invert) invert_depth(depth);
    smooth_depth(depth, o_.smoothing);
    ++next_;
    return true;
  }

 private:
  const MakeOptions& o_;
  DepthView view_;
  double first_turn_ = 0;
  std::vector<Triangle> triangles_;
  int next_ = 0;
};

// The frames' files: the DEPTH arguments, a numbered pattern's files (from 0 or 1, as far as
// they go), or a folder's files in natural order.
std::vector<std::string> frame_files(const MakeOptions& o) {
  std::vector<std::string> paths;
  const std::string& first = *o.depth_path;
  // With several DEPTH arguments each is taken as a plain file name, so patterns and folders are
  // looked for only when there is one.
  if (o.more_depth_paths.empty()) {
    if (const std::optional<Numbered> pattern = numbered_pattern(first)) {
      // File 0 is optional, and the run ends at the first gap: of files 1, 2 and 4 only 1 and 2
      // are used.
      int k = exists(pattern->name(0)) ? 0 : 1;
      for (; exists(pattern->name(k)); ++k)
        paths.push_back(pattern->name(k));
      if (paths.empty()) throw Error("'" + first + "': no file of this pattern, from 0 or 1");
      return paths;
    }
    if (is_folder(first)) {
      DIR* dir = opendir(first.c_str());
      if (dir == nullptr) throw Error("'" + first + "': the folder cannot be read");
      std::vector<std::string> names;
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        const std::string path = first + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
      }
      // Closed before the check below, so that its throw leaves no folder open.
      closedir(dir);
      if (names.empty()) throw Error("'" + first + "': the folder holds no files");
      std::sort(names.begin(), names.end(), natural_less);
      for (const std::string& name : names)
        paths.push_back(first + "/" + name);
      return paths;
    }
  }
  paths.push_back(first);
  paths.insert(paths.end(), o.more_depth_paths.begin(), o.more_depth_paths.end());
  return paths;
}

// A pattern or a folder is ruled out before animation_kind looks at the path. A single file that
// is not animated ends up as a list of one.
std::unique_ptr<DepthFrames> open_frames(const MakeOptions& o, int threads) {
  if (o.turntable > 0) return std::make_unique<TurntableFrames>(o, threads);
  if (o.more_depth_paths.empty() && !numbered_pattern(*o.depth_path) && !is_folder(*o.depth_path)) {
    const AnimationKind kind = animation_kind(*o.depth_path);
    if (kind != AnimationKind::none)
      return std::make_unique<AnimatedFrames>(o, *o.depth_path, kind, threads);
  }
  return std::make_unique<FileFrames>(o, frame_files(o), threads);
}

struct Target {
  AnimationFormat format;
  std::string path;
  std::string container = "mp4";
};
// --frames wins over a format option, and a named format wins over the extension. by_extension
// leaves the switch, and the path then decides.
Target target_of(const MakeOptions& o) {
  if (o.frames_dir) return {AnimationFormat::frames, *o.frames_dir};
  switch (o.format) {
    case OutputFormat::gif:
      return {AnimationFormat::gif, o.output_path};
    case OutputFormat::webp:
      return {AnimationFormat::webp, o.output_path};
    case OutputFormat::mp4:
      return {AnimationFormat::video, o.output_path, "mp4"};
    case OutputFormat::mkv:
      return {AnimationFormat::video, o.output_path, "mkv"};
    case OutputFormat::webm:
      return {AnimationFormat::video, o.output_path, "webm"};
    case OutputFormat::png:
      return {AnimationFormat::apng, o.output_path};
    case OutputFormat::pam:
    case OutputFormat::ppm:
      throw Error(
          "an animation cannot be written as PAM or PPM: give .png, .gif, .webp, "
          ".mp4, .mkv, .webm or --frames DIR");
    case OutputFormat::by_extension:
      break;
  }
  const std::string& path = o.output_path;
  const std::optional<AnimationFormat> format = animation_format_from_extension(path);
  if (path == "-" || !format) {
    if (path != "-") {
      throw Error("-o '" + path +
                  "': an animation is written as .png, .gif, .webp, .mp4, .mkv or .webm");
    }
    // Standard output has no extension to go by, so it gets an animated PNG.
    return {AnimationFormat::apng, path};
  }
  // Lower case, so that OUT.MP4 gives the container mp4.
  std::string extension = path.substr(path.find_last_of('.') + 1);
  for (char& c : extension)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return {*format, path, extension};
}

// Encodes the frames on a thread of its own while the next ones are made, two at most waiting.
class EncoderThread {
 public:
  explicit EncoderThread(AnimationWriter& writer) : writer_(writer), thread_([this] { run(); }) {}
  // Also runs when an exception leaves the frame loop: the thread must end before the members it
  // uses go away. A stored failure is not thrown from here, only from stop.
  ~EncoderThread() { join(); }
  // False once the writer failed.
  bool push(StereogramImage picture) {
    std::unique_lock lock(mutex_);
    // The picture being encoded keeps its place in the queue, so a limit of 2 means one in work
    // and one waiting. failed_ must end the wait too, or the caller would block for good on a
    // thread that has returned.
    changed_.wait(lock, [&] { return queue_.size() < 2 || failed_; });
    if (failed_) return false;
    queue_.push_back(std::move(picture));
    changed_.notify_all();
    return true;
  }
  // Waits for the frames given; throws the writer's Error if it failed.
  void stop() {
    join();
    // The thread has ended, so failure_ needs no lock. exchange empties it, and a second call does
    // not throw it again.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }
  // The encoder thread adds to this without the lock, so read it only after stop.
  double seconds() const { return seconds_; }

 private:
  void run() {
    for (;;) {
      StereogramImage picture;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty() || done_; });
        // An empty queue here means that done_ is set. Pictures still queued at that point are
        // encoded first, so stopping drops none unless the writer fails.
        if (queue_.empty()) return;
        // Moved out now but popped only after encoding, so that its slot still counts in push. The
        // lock is released meanwhile, and push can add the next picture during the encoding.
        picture = std::move(queue_.front());
      }
      const auto start = Clock::now();
      const ImageView view{picture.width, picture.height,
                           picture.indexed ? PixelKind::indexed : PixelKind::rgb, picture.palette,
                           picture.pixels};
      // What the writer throws here is thrown again by stop(), on the caller's thread.
      std::exception_ptr failure;
      try {
        writer_.add(view);
      } catch (...) {
        failure = std::current_exception();
      }
      seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
      std::unique_lock lock(mutex_);
      // The slot is freed and a failure recorded under one lock, so a waiting push sees both
      // together and cannot queue a picture after a failure.
      queue_.pop_front();
      if (failure) {
        failure_ = failure;
        failed_ = true;
      }
      changed_.notify_all();
      if (failed_) return;
    }
  }

  // Asks the thread to end once the queue is empty, and waits for it. When the destructor follows
  // stop, thread_ is no longer joinable and the second wait is skipped.
  void join() {
    {
      std::unique_lock lock(mutex_);
      done_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  AnimationWriter& writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StereogramImage> queue_;
  std::exception_ptr failure_;
  bool done_ = false, failed_ = false;
  double seconds_ = 0;
  // Declared last, so that the mutex, queue and flags exist before the thread starts using them.
  std::thread thread_;
};

}  // namespace

bool wants_animation(const MakeOptions& o) {
  if (o.frames_dir || !o.more_depth_paths.empty() || o.turntable > 0) return true;
  switch (o.format) {
    case OutputFormat::gif:
    case OutputFormat::webp:
    case OutputFormat::mp4:
    case OutputFormat::mkv:
    case OutputFormat::webm:
      return true;
    default:
      break;
  }
  if (o.format == OutputFormat::by_extension && o.output_path != "-") {
    const std::optional<AnimationFormat> format = animation_format_from_extension(o.output_path);
    // A .png name does not decide, since it can hold a still or an animation; the input settles it
    // below.
    if (format && *format != AnimationFormat::apng) return true;
  }
  if (!o.depth_path || *o.depth_path == "-") return false;
  // Any % is enough, even in a malformed pattern, which numbered_pattern then refuses with its own
  // message.
  if (o.depth_path->find('%') != std::string::npos || is_folder(*o.depth_path)) return true;
  try {
    return animation_kind(*o.depth_path) != AnimationKind::none;
  } catch (const Error&) {
    return false;  // the still's reader says what is wrong
  }
}

void make_animation(const MakeOptions& o) {
  if (!o.depth_path) throw Error("an animation needs depth frames: give DEPTH files");
  const std::uint64_t seed =
      o.seed
          ? *o.seed
          : static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  StereogramSettings settings = stereogram_settings_of(o, seed, thread_count(o.threads));
  const Target target = target_of(o);
  start_threads(settings.threads);
  const auto start = Clock::now();

  std::unique_ptr<DepthFrames> frames = open_frames(o, settings.threads);
  DepthField depth;
  std::string name;
  // Read ahead of the loop because the geometry check, the colours and the writer all need the
  // frame size.
  if (!frames->next(depth, name)) throw Error("'" + *o.depth_path + "': no frames");
  const int width = depth.width, height = depth.height;
  check_geometry(o, settings, width, height, "frames", "lower --dpi or --eye-separation");
  const ColourChoice colours = load_colours(o, far_period(settings), width, height);

  AnimationSettings out;
  out.width = width;
  out.height = height;
  // The option comes first, then the source's own rate, then the default.
  out.fps = o.fps.value_or(frames->fps() > 0 ? frames->fps() : default_fps);
  out.frame_count = frames->count();
  out.quality = o.quality;
  out.container = target.container;
  out.threads = settings.threads;
  out.inputs = frames->files();
  for (const auto& input : {o.pattern_path, o.texture_path})
    if (input) out.inputs.push_back(*input);
  const std::unique_ptr<AnimationWriter> writer = open_animation(target.path, target.format, out);

  if (o.verbose) {
    std::fprintf(stderr,
                 "rdot_stereogram: seed %llu, %d x %d pixels, %s frames at %.3g a second, "
                 "far-plane period %.2f, %d thread(s)\n",
                 static_cast<unsigned long long>(seed), width, height,
                 out.frame_count > 0 ? std::to_string(out.frame_count).c_str() : "uncounted",
                 out.fps, far_period(settings), settings.threads);
  }
  AnimationFrames maker(colours, settings, o.coherent);
  double making = 0;
  {
    EncoderThread encoder(*writer);
    for (;;) {
      // On the first round depth is the frame that set the size, so a mismatch can only come from
      // a later one.
      if (depth.width != width || depth.height != height) {
        throw Error(name + " is " + std::to_string(depth.width) + " x " +
                    std::to_string(depth.height) + ", not " + std::to_string(width) + " x " +
                    std::to_string(height) + " as the first: give --size");
      }
      const auto made = Clock::now();
      StereogramImage picture = maker.next(depth);
      making += std::chrono::duration<double>(Clock::now() - made).count();
      // False means that the writer failed; stop below throws its error.
      if (!encoder.push(std::move(picture))) break;
      if (!frames->next(depth, name)) break;
    }
    encoder.stop();
    if (o.verbose) {
      const double total = std::chrono::duration<double>(Clock::now() - start).count();
      std::fprintf(stderr,
                   "rdot_stereogram: %d frames in %.2f s (%.1f a second): stereograms %.2f s "
                   "(%.1f ms a frame), encoding %.2f s on its own thread\n",
                   maker.frames_made(), total, maker.frames_made() / total, making,
                   1000 * making / std::max(1, maker.frames_made()), encoder.seconds());
    }
  }
  // Not reached if encoding failed, since stop throws. The encoder's scope has closed, so no other
  // thread uses the writer now.
  writer->finish();
}

}  // namespace rdot
