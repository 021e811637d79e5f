#include "OnnxRuntimeSupport.h"

#include <onnxruntime_session_options_config_keys.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#endif

namespace tonescribe
{
namespace
{
#if defined(_WIN32)
const OrtApi* loadRuntimeBesideThisModule()
{
    HMODULE self = nullptr;
    GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                        reinterpret_cast<LPCWSTR> (&loadRuntimeBesideThisModule), &self);
    std::wstring path (MAX_PATH, L'\0');
    path.resize (GetModuleFileNameW (self, path.data(), static_cast<DWORD> (path.size())));
    const auto folder = path.substr (0, path.find_last_of (L"\\/") + 1);

    HMODULE runtime = LoadLibraryExW ((folder + L"onnxruntime.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (runtime == nullptr)
        runtime = LoadLibraryW (L"onnxruntime.dll");
    if (runtime == nullptr)
        throw Ort::Exception ("onnxruntime.dll was not found beside the module", ORT_FAIL);

    using GetApiBase = const OrtApiBase*(ORT_API_CALL*)();
    // FARPROC is a generic function pointer: go through void* to the real signature.
    const auto getApiBase = reinterpret_cast<GetApiBase> (reinterpret_cast<void*> (GetProcAddress (runtime, "OrtGetApiBase")));
    const OrtApi* api = getApiBase != nullptr ? getApiBase()->GetApi (ORT_API_VERSION) : nullptr;
    if (api == nullptr)
        throw Ort::Exception ("onnxruntime.dll does not offer the expected API version", ORT_FAIL);
    return api;
}
#endif

/**
    The allocator of every tensor the runtime makes for our sessions. Blocks from 256 KB up are
    mapped pages of their own on Linux, kept for blocks of about the same size until
    releaseKeptTensorMemory() and then unmapped: the runtime frees them on the pool's threads, whose
    glibc arenas would otherwise keep the pages (their top is trimmed only above a threshold that
    grows with every large block). Smaller blocks come from the heap. 64-byte
    aligned, as the runtime's own CPU allocator. Any thread.
*/
struct PageAllocator : OrtAllocator
{
    static constexpr std::size_t kHeader = 64;
    static constexpr std::size_t kMappedFrom = 256 * 1024;

    struct Block
    {
        std::size_t bytes;
        bool mapped;
    };

    explicit PageAllocator (Ort::MemoryInfo description) : OrtAllocator {}, info (std::move (description))
    {
        version = 14; // Alloc, Free and Info alone; the later members stay null
        OrtAllocator::Alloc = [] (OrtAllocator*, std::size_t size) { return allocate (size); };
        OrtAllocator::Free = [] (OrtAllocator*, void* p) { release (p); };
        OrtAllocator::Info = [] (const OrtAllocator* self)
        { return static_cast<const OrtMemoryInfo*> (static_cast<const PageAllocator*> (self)->info); };
    }

    static void* allocate (std::size_t size) noexcept
    {
        auto bytes = size + kHeader;
        void* base = nullptr;
        bool mapped = false;
#if defined(__linux__)
        if (bytes >= kMappedFrom)
        {
            bytes = sizeClassOf (bytes);
            base = takeKept (bytes);
            if (base == nullptr)
                base = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            mapped = base != MAP_FAILED;
            if (! mapped)
            {
                forgetLive (bytes);
                return nullptr;
            }
        }
#endif
        if (! mapped)
            base = ::operator new (bytes, std::align_val_t (kHeader), std::nothrow);
        if (base == nullptr)
            return nullptr;
        *static_cast<Block*> (base) = Block { bytes, mapped };
        return static_cast<char*> (base) + kHeader;
    }

    static void release (void* p) noexcept
    {
        if (p == nullptr)
            return;
        void* base = static_cast<char*> (p) - kHeader;
        const auto block = *static_cast<Block*> (base);
#if defined(__linux__)
        if (block.mapped)
        {
            keep (base, block.bytes);
            return;
        }
#endif
        ::operator delete (base, std::align_val_t (kHeader));
    }

#if defined(__linux__)
    /** `bytes` rounded up to one of eight sizes per octave (at most 12.5 % more), so that the blocks of
        runs over parts of slightly different lengths are reused for each other. */
    static std::size_t sizeClassOf (std::size_t bytes) noexcept
    {
        std::size_t step = 4096;
        while (step * 16 < bytes)
            step *= 2;
        return (bytes + step - 1) / step * step;
    }

    /** Freed mapped blocks by size, for the next runs of about the same shapes (a long recording's parts):
        fresh pages cost a fault each. Given back by releaseKept(). Blocks in use and kept together stay
        within the most ever in use at once since then (as an arena would): a block that has to be
        mapped anew first pushes kept ones of other sizes out. */
    struct Kept
    {
        std::mutex lock;
        std::multimap<std::size_t, void*> blocks;
        std::size_t bytes = 0;
        /** Mapped blocks handed out, and the most of them at once since releaseKept(). */
        std::size_t live = 0, peakLive = 0;
    };

    static Kept& kept() noexcept
    {
        static Kept* const instance = new Kept();
        return *instance;
    }

    /** The smallest kept block of at least `bytes` and at most a quarter more (then `bytes` becomes
        its size), or null. */
    /** The smallest kept block of at least `bytes` and at most a quarter more (then `bytes` becomes
        its size), or null after making room for a new one; either way counted as in use. */
    static void* takeKept (std::size_t& bytes) noexcept
    {
        auto& k = kept();
        std::vector<std::pair<std::size_t, void*>> evicted;
        void* base = nullptr;
        {
            const std::scoped_lock guard (k.lock);
            const auto it = k.blocks.lower_bound (bytes);
            if (it != k.blocks.end() && it->first <= bytes + bytes / 4)
            {
                base = it->second;
                bytes = it->first;
                k.blocks.erase (it);
                k.bytes -= bytes;
            }
            else
            {
                const auto allowed = std::max (k.peakLive, k.live + bytes);
                try
                {
                    while (! k.blocks.empty() && k.live + k.bytes + bytes > allowed)
                    {
                        const auto largest = std::prev (k.blocks.end());
                        evicted.push_back (*largest);
                        k.bytes -= largest->first;
                        k.blocks.erase (largest);
                    }
                }
                catch (...)
                {
                }
            }
            k.live += bytes;
            k.peakLive = std::max (k.peakLive, k.live);
        }
        for (const auto& [size, block] : evicted)
            munmap (block, size);
        return base;
    }

    static void forgetLive (std::size_t bytes) noexcept
    {
        auto& k = kept();
        const std::scoped_lock guard (k.lock);
        k.live -= bytes;
    }

    static void keep (void* base, std::size_t bytes) noexcept
    {
        auto& k = kept();
        {
            const std::scoped_lock guard (k.lock);
            k.live -= bytes;
            try
            {
                k.blocks.emplace (bytes, base);
                k.bytes += bytes;
                return;
            }
            catch (...)
            {
            }
        }
        munmap (base, bytes);
    }

    static void releaseKept() noexcept
    {
        std::multimap<std::size_t, void*> blocks;
        {
            auto& k = kept();
            const std::scoped_lock guard (k.lock);
            std::swap (blocks, k.blocks);
            k.bytes = 0;
            k.peakLive = k.live;
        }
        for (const auto& [bytes, base] : blocks)
            munmap (base, bytes);
    }
#endif

    Ort::MemoryInfo info;
};
} // namespace

void ensureOnnxRuntimeLoaded()
{
#if defined(_WIN32)
    // Loaded once, even with several threads calling; if loading throws, the static stays
    // uninitialised and the next call tries again.
    static const OrtApi* api = loadRuntimeBesideThisModule();
    Ort::InitApi (api);
#endif
}

Ort::Env& onnxRuntimeEnvironment()
{
    ensureOnnxRuntimeLoaded();
    // Configured through the runtime's API alone: the process environment belongs to the host,
    // whose other threads may read it at any moment. Telemetry events stop as soon as the
    // environment exists; only errors are logged.
    static Ort::Env environment = []
    {
        Ort::Env env (ORT_LOGGING_LEVEL_ERROR, "Tonescribe");
        env.DisableTelemetryEvents();
        // Shared by every session made with makeSingleThreadSessionOptions(); lives with the process.
        static PageAllocator* const pages =
            new PageAllocator (Ort::MemoryInfo::CreateCpu (OrtDeviceAllocator, OrtMemTypeDefault));
        Ort::ThrowOnError (Ort::GetApi().RegisterAllocator (env, pages));
        return env;
    }();
    return environment;
}

Ort::SessionOptions makeSingleThreadSessionOptions()
{
    ensureOnnxRuntimeLoaded();
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads (1);
    options.SetInterOpNumThreads (1);
    options.SetGraphOptimizationLevel (GraphOptimizationLevel::ORT_ENABLE_ALL);
    // No arena: what a run allocates goes back at its end, to the environment's page allocator.
    options.DisableCpuMemArena();
    options.AddConfigEntry (kOrtSessionOptionsConfigUseEnvAllocators, "1");

    return options;
}

std::shared_ptr<Ort::Session> sharedSingleThreadSession (const void* modelData, std::size_t modelSize)
{
    // Known by address, size and content: bytes freed and others put at the same address are another model.
    using Key = std::tuple<const void*, std::size_t, std::size_t>;
    const Key key { modelData, modelSize,
                    std::hash<std::string_view> {}(std::string_view (static_cast<const char*> (modelData), modelSize)) };
    static std::mutex lock;
    static std::map<Key, std::weak_ptr<Ort::Session>> sessions;

    // Creating holds the lock: callers that want the same model wait for it rather than make another.
    const std::scoped_lock guard (lock);
    for (auto it = sessions.begin(); it != sessions.end();)
        it = it->second.expired() ? sessions.erase (it) : std::next (it);
    if (auto session = sessions[key].lock())
        return session;
    const auto options = makeSingleThreadSessionOptions();
    auto session = std::make_shared<Ort::Session> (onnxRuntimeEnvironment(), modelData, modelSize, options);
    sessions[key] = session;
    return session;
}

void releaseKeptTensorMemory() noexcept
{
#if defined(__linux__)
    PageAllocator::releaseKept();
#endif
}

Ort::MemoryInfo makeCpuMemoryInfo()
{
    ensureOnnxRuntimeLoaded();
    return Ort::MemoryInfo::CreateCpu (OrtDeviceAllocator, OrtMemTypeDefault);
}
} // namespace tonescribe
