// process() through the binary interface on a 512-frame block, in place and with separate
// buffers, connected and not, beside a bare copy of the block; and the cost of creating and
// releasing an instance through the factory, bridge thread start and join included. The ratios
// to the copy are printed at the end of the run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drained_ring.hpp"
#include "frame_ring/frame_ring.hpp"
#include "framework/component.hpp"
#include "instance/pelora_send_descriptor.hpp"
#include "instance/pelora_stereo_send.hpp"
#include "tools/pelora-host/bundle_module.hpp"
#include "tools/pelora-host/plugin_session.hpp"

namespace {

using namespace vst3;
using pelora::host::PluginSession;
using pelora::host::Ref;

constexpr int32 BLOCK = 512;

pelora::host::BundleModule& bundle() {
    static auto module = [] {
        std::string error;
        auto opened = pelora::host::BundleModule::open(PELORA_BUNDLE_DIR, error);
        if (!opened) {
            std::fprintf(stderr, "cannot load the bundle: %s\n", error.c_str());
            std::exit(1);
        }
        return std::make_unique<pelora::host::BundleModule>(std::move(*opened));
    }();
    return *module;
}

struct Block {
    std::vector<float> in_left = std::vector<float>(BLOCK, 0.5f);
    std::vector<float> in_right = std::vector<float>(BLOCK, -0.5f);
    std::vector<float> out_left = std::vector<float>(BLOCK);
    std::vector<float> out_right = std::vector<float>(BLOCK);
    float* in[2] = {in_left.data(), in_right.data()};
    float* out[2] = {out_left.data(), out_right.data()};
};

// A factory of one component whose ring the benchmark holds (DrainedRing), as the bridge would
// for a connected browser.
class DrainedFactory {
  public:
    DrainedFactory() {
        auto plugin =
            std::make_unique<pelora::PeloraStereoSend>([this](pelora::BridgeThreadBody body) {
                ring_.hold(std::move(body.consumer));
                return std::optional<std::thread>(std::thread([] {}));
            });
        plugin->share_bridge_shared()->connected.store(true, std::memory_order_release);
        component_ = new pelora::framework::PluginComponent(pelora::PELORA_SEND, std::move(plugin));
    }
    pelora::framework::PluginComponent* component() const { return component_; }
    pelora::bench::DrainedRing& ring() { return ring_; }

  private:
    pelora::bench::DrainedRing ring_;
    pelora::framework::PluginComponent* component_;  // released by the session that adopts it
};

// A session around an existing component: the same calls PluginSession makes, minus creation.
struct ExistingComponentFactory final : IPluginFactory {
    FUnknown* component;
    tresult queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult getFactoryInfo(PFactoryInfo*) override { return kResultFalse; }
    int32 countClasses() override { return 1; }
    tresult getClassInfo(int32, PClassInfo* info) override {
        *info = {};
        return kResultOk;
    }
    tresult createInstance(FIDString, FIDString interface_id, void** obj) override {
        const tresult result = component->queryInterface(interface_id, obj);
        component->release();  // the creation reference goes to the session
        return result;
    }
};

void run_blocks(benchmark::State& state, PluginSession& session, bool in_place) {
    Block block;
    float* const* out = in_place ? block.in : block.out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.process(block.in, out, BLOCK));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);
}

void BM_MemcpyStereoBlock(benchmark::State& state) {
    Block block;
    for (auto _ : state) {
        std::memcpy(block.out[0], block.in[0], BLOCK * sizeof(float));
        std::memcpy(block.out[1], block.in[1], BLOCK * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_MemcpyStereoBlock);

void BM_ProcessNotConnected(benchmark::State& state) {
    std::string error;
    auto session = PluginSession::start(bundle().factory(), {48000.0, BLOCK, kRealtime}, error);
    run_blocks(state, *session, state.range(0) != 0);
}
BENCHMARK(BM_ProcessNotConnected)->ArgName("in_place")->Arg(0)->Arg(1);

void BM_ProcessConnected(benchmark::State& state) {
    DrainedFactory drained;
    ExistingComponentFactory factory;
    factory.component = static_cast<IComponent*>(drained.component());
    std::string error;
    auto session = PluginSession::start(&factory, {48000.0, BLOCK, kRealtime}, error);
    Block block;
    float* const* out = state.range(0) != 0 ? block.in : block.out;
    pelora::bench::time_blocks_drained(state, BLOCK, drained.ring(), [&] {
        benchmark::DoNotOptimize(session->process(block.in, out, BLOCK));
    });
}
BENCHMARK(BM_ProcessConnected)->ArgName("in_place")->Arg(0)->Arg(1);

void BM_CreateAndReleaseInstance(benchmark::State& state) {
    const char cid[] = "PeloraStereoSend";
    for (auto _ : state) {
        void* object = nullptr;
        benchmark::DoNotOptimize(
            bundle().factory()->createInstance(cid, IComponent::iid.data(), &object));
        static_cast<FUnknown*>(object)->release();
    }
}
BENCHMARK(BM_CreateAndReleaseInstance)->Unit(benchmark::kMillisecond)->Iterations(20);

// Prints each process() figure as a multiple of the bare copy, and the target it is held to.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the benchmark; a single run stands for itself.
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            if (median || !times_.contains(run.run_name.str()))
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto copy = times_.find("BM_MemcpyStereoBlock");
        if (copy == times_.end()) {
            // Without the baseline no ratio was measured: nothing is judged, and the run fails.
            std::printf("\nBM_MemcpyStereoBlock did not run: no ratio measured (IMPOSSIBLE)\n");
            failed_ = true;
            return;
        }
        std::printf("\nratios to BM_MemcpyStereoBlock (%.1f ns):\n", copy->second);
        for (const auto& [name, time] : times_) {
            if (name.rfind("BM_Process", 0) != 0) continue;
            const double ratio = time / copy->second;
            const std::optional<double> limit = target_of(name);
            std::printf("  %-36s %6.2fx", name.c_str(), ratio);
            if (limit) std::printf("  (target: within %.1fx, %s)", *limit, verdict(ratio, *limit));
            std::printf("\n");
        }
        for (const auto& [name, time] : times_)
            if (name.rfind("BM_CreateAndReleaseInstance", 0) == 0)
                std::printf("  create + release: %.2f ms (target: well under 50 ms, %s)\n", time,
                            verdict(time, 50.0));
    }
    /// Whether a target was missed or a figure could not be judged: then the run fails.
    [[nodiscard]] bool failed() const { return failed_; }

  private:
    static std::optional<double> target_of(const std::string& name) {
        if (name == "BM_ProcessNotConnected/in_place:0") return 1.5;
        if (name == "BM_ProcessConnected/in_place:0") return 4.0;
        return std::nullopt;
    }
    // A time or ratio that is not a positive finite number measured nothing (bench/verdict.mjs
    // holds the same rule for every benchmark's figures). A missed target fails the run as well.
    const char* verdict(double figure, double limit) {
        if (!std::isfinite(figure) || !(figure > 0)) {
            failed_ = true;
            return "IMPOSSIBLE";
        }
        if (figure > limit) {
            failed_ = true;
            return "MISSED";
        }
        return "met";
    }

    bool failed_ = false;

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed() ? 1 : 0;
}
