// pelora-host: a small VST3 host for tests and the demo. Loads a bundle by path, prints its
// factory and class information, and runs one instance in real time on a generated signal or a
// sound file, checking that every output block equals its input.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/pelora-host/block_times.hpp"
#include "tools/pelora-host/bundle_module.hpp"
#include "tools/pelora-host/editor_host.hpp"
#include "tools/pelora-host/plugin_session.hpp"
#include "tools/pelora-host/signal_source.hpp"
#include "vst3/plugin_factory.hpp"

namespace {

using namespace pelora::host;

// Builds other than Linux's (PELORA_HOST_SOUND_FILES 0: Windows, macOS) play the tones only and
// have no editor window; their help says so and the two options are refused with the reason.
#ifndef PELORA_HOST_SOUND_FILES
#define PELORA_HOST_SOUND_FILES 1
#endif
#if PELORA_HOST_SOUND_FILES
constexpr const char* USAGE = R"(Usage: pelora-host [options] BUNDLE

Loads the VST3 bundle BUNDLE ("Pelora Send.vst3", or the .so inside it), creates one instance
of its first class and runs it in real time: stereo, separate input and output buffers, each
output block compared with its input.

Options:
  --info          print the factory and class information and exit
  --block N       frames per block (default 128)
  --rate R        sample rate in Hz (default 48000, or the file's rate with --input)
  --seconds S     stop after S seconds (default: run until SIGINT or SIGTERM)
  --input FILE    play FILE (WAV or another format libsndfile reads) in a loop instead of
                  the tones (440 Hz left, 660 Hz right)
  --block-times FILE  write the wall-clock time of each block's process() call to FILE
                  when stopped: "block nanoseconds-since-epoch" lines
  --editor        also open the plug-in's editor in a window "Pelora Send" (on Linux on the
                  current X display; on macOS a Cocoa window), processing then running on a
                  thread of its own; closing the window stops the host
  --help          show this text

Exit status: 0 when every block passed through unchanged, 1 when one did not, 2 on a usage or
load error.
)";
#else
#if defined(_WIN32)
#define PELORA_HOST_BUILD "Windows"
// The text stops without a semicolon: the compiler joins it to the options text after the #endif,
// which both builds share and which ends the declaration.
constexpr const char* USAGE = R"(Usage: pelora-host.exe [options] BUNDLE

The Windows build of pelora-host. Loads the VST3 bundle BUNDLE ("Pelora Send.vst3", or the DLL
Contents\x86_64-win\Pelora Send.vst3 inside it; there is no .so here) with LoadLibrary, as a
Windows host does, creates one instance of its first class and runs it in real time on two sine
tones (440 Hz left, 660 Hz right): stereo, separate input and output buffers, each output block
compared with its input.
)"
#else
#define PELORA_HOST_BUILD "macOS"
constexpr const char* USAGE = R"(Usage: pelora-host [options] BUNDLE

The macOS build of pelora-host. Loads the VST3 bundle BUNDLE ("Pelora Send.vst3", or the code
in Contents/MacOS inside it), creates one instance of its first class and runs it in real time
on two sine tones (440 Hz left, 660 Hz right): stereo, separate input and output buffers, each
output block compared with its input.
)"
#endif
                              R"(
Options:
  --info          print the factory and class information and exit
  --block N       frames per block (default 128)
  --rate R        sample rate in Hz (default 48000)
  --seconds S     stop after S seconds (default: run until SIGINT or SIGTERM)
  --block-times FILE  write the wall-clock time of each block's process() call to FILE
                  when stopped: "block nanoseconds-since-epoch" lines
  --help          show this text

Not in this build: --input (it reads no sound files: it is built without libsndfile) and
--editor (it has no editor window: the editor host of the Linux build is an X11 window, and
there is no X display here). The Linux build has both.

Exit status: 0 when every block passed through unchanged, 1 when one did not, 2 on a usage or
load error.
)";

// What this build lacks for an option the Linux build has.
constexpr const char* NO_INPUT = "pelora-host: --input is not in the " PELORA_HOST_BUILD
                                 " build: it reads no sound files (it is built without "
                                 "libsndfile) and plays the tones only\n";
constexpr const char* NO_EDITOR = "pelora-host: --editor is not in the " PELORA_HOST_BUILD
                                  " build: it has no editor window (the Linux build's editor "
                                  "host is an X11 window)\n";
#endif

struct Options {
    std::string bundle;
    bool info = false;
    int block = 128;
    // Left empty rather than 48000 so that main() can prefer the sound file's own rate when no
    // --rate was given.
    std::optional<double> rate;
    std::optional<double> seconds;
    std::optional<std::string> input;
    std::optional<std::string> block_times;
    bool editor = false;
};

// Set by the signal handler and by main() once the editor's loop has ended; read by run() between
// blocks and by the editor's stop condition. No other data is published through it, so relaxed
// order is enough.
std::atomic<bool> stop_requested{false};
extern "C" void request_stop(int) {
    stop_requested.store(true, std::memory_order_relaxed);
}

void stop_on_signals() {
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
}

// Reads the arguments from left to right; nullopt stands for a usage error, which main() answers
// with USAGE and status 2. Given twice, an option keeps its last value, but a second bundle path
// is refused. --help ends the process here.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Steps i onto the option's value, so the loop does not read it again as an argument; null
        // when the option came last. The next argument is taken whatever it looks like: "--input
        // --info" names a file called --info.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg == "--editor") {
#if !PELORA_HOST_SOUND_FILES
            std::fputs(NO_EDITOR, stderr);
            return std::nullopt;
#endif
            options.editor = true;
        } else if (arg == "--block-times") {
            const char* path = value();
            if (path == nullptr) return std::nullopt;
            options.block_times = path;
        } else if (arg == "--block" || arg == "--rate" || arg == "--seconds" || arg == "--input") {
            const char* text = value();
            if (text == nullptr) return std::nullopt;
            char* end = nullptr;
            if (arg == "--input") {
#if !PELORA_HOST_SOUND_FILES
                std::fputs(NO_INPUT, stderr);
                return std::nullopt;
#endif
                options.input = text;
                continue;
            }
            const double number = std::strtod(text, &end);
            // Refuses text with no number at its start, text left over after it ("128x") and
            // anything not above zero. Written as !(number > 0) rather than number <= 0 so that
            // NaN, which strtod accepts, is refused too.
            if (end == text || *end != '\0' || !(number > 0)) return std::nullopt;
            if (arg == "--block") {
                // The upper bound is tested first, since converting a double that does not fit
                // into int is undefined. The cast then drops any fraction, so 128.5 becomes 128,
                // compares unequal and is refused, while 128.0 passes.
                if (number > 1 << 20 || number != static_cast<int>(number)) return std::nullopt;
                options.block = static_cast<int>(number);
            } else if (arg == "--rate") {
                options.rate = number;
            } else {
                options.seconds = number;
            }
        } else if (!arg.starts_with("--") && options.bundle.empty()) {
            options.bundle = arg;
        } else {
            return std::nullopt;
        }
    }
    if (options.bundle.empty()) return std::nullopt;
    return options;
}

// Keeps ASCII and puts one '?' for every other UTF-16 unit, so a surrogate pair prints as two. The
// text must end in a zero unit.
std::string utf8(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// Works on the factory alone, without creating an instance. The later factory interfaces are
// optional: where a query gives null or a call fails, that line is left out.
void print_info(vst3::IPluginFactory* factory) {
    vst3::PFactoryInfo info{};
    if (factory->getFactoryInfo(&info) == vst3::kResultOk)
        std::printf("factory: vendor \"%s\", url \"%s\", e-mail \"%s\", flags %d\n", info.vendor,
                    info.url, info.email, info.flags);
    auto factory3 = Ref<vst3::IPluginFactory>::adopt((factory->addRef(), factory))
                        .query<vst3::IPluginFactory3>();
    const int count = factory->countClasses();
    std::printf("classes: %d\n", count);
    for (int index = 0; index < count; ++index) {
        vst3::PClassInfo2 info2{};
        vst3::PClassInfoW info_w{};
        auto factory2 = Ref<vst3::IPluginFactory>::adopt((factory->addRef(), factory))
                            .query<vst3::IPluginFactory2>();
        if (factory2 && factory2->getClassInfo2(index, &info2) == vst3::kResultOk) {
            std::printf(
                "class %d: cid %s, name \"%s\", category \"%s\", subcategories \"%s\", vendor "
                "\"%s\", version \"%s\", sdk \"%s\", flags %u, cardinality %d\n",
                index, vst3::Uid::text_of(info2.cid).data(), info2.name, info2.category,
                info2.subCategories, info2.vendor, info2.version, info2.sdkVersion,
                info2.classFlags, info2.cardinality);
        }
        if (factory3 && factory3->getClassInfoUnicode(index, &info_w) == vst3::kResultOk)
            std::printf("class %d (unicode): name \"%s\", vendor \"%s\", version \"%s\"\n", index,
                        utf8(info_w.name).c_str(), utf8(info_w.vendor).c_str(),
                        utf8(info_w.version).c_str());
    }
}

// Runs blocks until stopped; returns the number of blocks whose output differed from the input.
long run(PluginSession& session, SignalSource& source, const Options& options, double rate,
         long& blocks, BlockTimes* block_times) {
    const auto frames = static_cast<std::size_t>(options.block);
    // Input and output are kept apart so that the comparison below means something: with shared
    // buffers it would hold whatever the plug-in wrote.
    std::vector<float> in_left(frames), in_right(frames), out_left(frames), out_right(frames);
    float* in[2] = {in_left.data(), in_right.data()};
    float* out[2] = {out_left.data(), out_right.data()};
    const double block_seconds = static_cast<double>(frames) / rate;
    // Rounded to the nearest whole block; -1 runs until a stop. One second at 48000 Hz in blocks
    // of 128 gives 375 blocks; 0.001 s gives 0.375 + 0.5, cut to 0, so no block runs.
    const long limit =
        options.seconds ? static_cast<long>(*options.seconds / block_seconds + 0.5) : -1;
    long mismatches = 0;
    // Each block is due at start + n blocks: a late wake-up is made up by the next ones, and no
    // block ever goes ahead of real time (sleep_until waits again after a short sleep).
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // Counts in the caller's variable, which main() reads for its report. A stop waits for the
    // block in hand and its sleep.
    for (blocks = 0; limit < 0 || blocks < limit; ++blocks) {
        if (stop_requested.load(std::memory_order_relaxed)) break;
        source.fill(in[0], in[1], frames);
        if (block_times != nullptr) block_times->record();
        static_cast<void>(session.process(in, out, options.block));
        // Compares bytes, not values: 0.0 against -0.0 counts as a difference, and a NaN with the
        // same bits does not. A block counts once even when both channels differ.
        if (std::memcmp(in[0], out[0], frames * sizeof(float)) != 0 ||
            std::memcmp(in[1], out[1], frames * sizeof(float)) != 0)
            ++mismatches;
        // Worked out from the block count each time instead of added up, so rounding to clock
        // ticks does not pile up. With 128 frames at 48000 Hz the third block (blocks == 2) ends 8
        // ms after start.
        const std::chrono::duration<double> played(static_cast<double>(blocks + 1) * block_seconds);
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(played));
    }
    return mismatches;
}

}  // namespace

// Load, start, run, tear down, report, in that order. Status 2 stands for what kept the run or its
// report from happening, 1 for a finished run with differing blocks, 0 for --info, --help or a run
// without differences.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a driving script sees each line as it comes
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    std::string error;
    // Declared before the session: locals are destroyed in reverse order, so on every return the
    // instance goes before the module whose factory made it.
    auto module = BundleModule::open(options->bundle, error);
    if (!module) {
        std::fprintf(stderr, "pelora-host: cannot load %s: %s\n", options->bundle.c_str(),
                     error.c_str());
        return 2;
    }
    std::printf("pelora-host: loaded %s\n", module->code_path().string().c_str());
    if (options->info) {
        print_info(module->factory());
        return 0;
    }

    std::optional<SignalSource> source;
    if (options->input) {
        source = SignalSource::from_file(*options->input, error);
        if (!source) {
            std::fprintf(stderr, "pelora-host: cannot read %s: %s\n", options->input->c_str(),
                         error.c_str());
            return 2;
        }
    }
    // Nothing is resampled: fill() hands out one file sample per frame, so with --rate 48000 a
    // 44100 Hz file plays about 1.09 times as fast and higher in pitch. The session, the tones and
    // the pacing in run() all use this one rate.
    const double rate = options->rate.value_or(source ? source->file_rate() : 48000.0);
    if (!source) source = SignalSource::tones(rate);

    SessionConfig config{rate, options->block, vst3::kRealtime};
    auto session = PluginSession::start(module->factory(), config, error);
    if (!session) {
        std::fprintf(stderr, "pelora-host: cannot start the plug-in: %s\n", error.c_str());
        return 2;
    }
    stop_on_signals();
    std::printf("pelora-host: processing at %.0f Hz in blocks of %d frames: %s\n", rate,
                options->block, source->description().c_str());

    std::optional<BlockTimes> block_times;
    if (options->block_times) {
        const double seconds = options->seconds.value_or(30 * 60);  // 30 minutes unless told
        // Sized for the blocks of the expected run. The + 1 covers the rounding in run(): 375.6
        // blocks are cut to 375 here, but run() rounds them to 376. At 48000 Hz and 128 frames, 30
        // minutes come to 675001.
        block_times.emplace(static_cast<std::size_t>(seconds * rate / options->block) + 1);
    }
    long blocks = 0;
    long mismatches = 0;
    if (options->editor) {
        // The UI loop runs here, on the thread that created the instance; audio on its own.
        auto editor = EditorHost::open(*session->controller(), error);
        if (!editor) {
            std::fprintf(stderr, "pelora-host: cannot open the editor: %s\n", error.c_str());
            return 2;
        }
        // Starting a window system's application may take the signals over (GNUstep's does):
        // they are ours again.
        stop_on_signals();
        std::printf("pelora-host: editor open in the window \"Pelora Send\"\n");
        // Tells the UI loop that run() came to its own end, as it does with --seconds; without it
        // the window would stay open after the last block.
        std::atomic<bool> audio_done{false};
        std::thread audio([&] {
            mismatches = run(*session, *source, *options, rate, blocks,
                             block_times ? &*block_times : nullptr);
            audio_done.store(true, std::memory_order_release);
        });
        editor->run([&] {
            return audio_done.load(std::memory_order_acquire) ||
                   stop_requested.load(std::memory_order_relaxed);
        });
        // When the loop ended because the window was closed, the audio thread has not been told
        // yet; without this store the join below would wait until run() ended by itself, which
        // without --seconds it does not.
        stop_requested.store(true, std::memory_order_relaxed);
        // The join comes before the editor and the session are let go, so no process() call is
        // under way during their teardown, and it makes the counts written by the audio thread
        // visible here.
        audio.join();
        editor.reset();
    } else {
        mismatches =
            run(*session, *source, *options, rate, blocks, block_times ? &*block_times : nullptr);
    }
    // Stops and releases the instance before the times are written and the result printed; the
    // editor, whose view came from this session's controller, is gone by now.
    session.reset();
    if (block_times && !block_times->write(*options->block_times)) {
        std::fprintf(stderr, "pelora-host: cannot write %s\n", options->block_times->c_str());
        return 2;
    }
    std::printf("pelora-host: stopped after %ld blocks (%.1f s); %s\n", blocks,
                static_cast<double>(blocks) * options->block / rate,
                mismatches == 0 ? "every output block equalled its input"
                                : (std::to_string(mismatches) + " output blocks differed from "
                                                                "their input")
                                      .c_str());
    return mismatches == 0 ? 0 : 1;
}
