// Names and stack walks over elfutils' libdwfl: one session over the modules of the process,
// made on first use and kept for the life of the process, used under one lock (libdwfl is not
// safe across threads).
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <link.h>
#include <setjmp.h>
#include <sys/auxv.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "platform/own_proc_path.hpp"
#include "platform/stack_frames.hpp"
#include "platform/thread_parking.hpp"
#include "platform/threads.hpp"

namespace platform {
namespace {
// How long a lookup or a walk waits for another thread's: a thread stopped inside one (for a
// crash report) must not stop the rest for good.
constexpr auto kSymbolsLockWait = std::chrono::seconds(2);
// How much of a stopped thread's stack is copied, from just below its stack pointer (the red zone
// a function may use without moving it) upwards.
constexpr std::size_t kStackCopySize = std::size_t{1} << 20;
constexpr std::size_t kRedZone = 128;
constexpr std::size_t kCopyPage = 4096;

// Where the unwinder finds the walk in progress: its start context and the memory it may read.
struct WalkSource {
    const ucontext_t* context = nullptr;
    uint64_t copyBase = 0; // address of the first copied byte
    const unsigned char* copy = nullptr;
    std::size_t copySize = 0;
    bool live = false; // read the process's own memory (the stack stays as it is during the walk)
};

struct DebugSymbols {
    std::mutex mutex;
    Dwfl* dwfl = nullptr;
    bool attached = false;
    // Set when the debugging-information reader ran out of memory: the library's state after a
    // shortage is not sound (its module lookups then read what it freed), so the session is never
    // used again. Descriptions go on through the dynamic linker's view, walks find no frames.
    bool spent = false;
    WalkSource source;
    std::unique_ptr<unsigned char[]> stackCopy;
};

DebugSymbols& debugSymbols() {
    // Never destroyed: reports written at exit may still describe addresses.
    static DebugSymbols* s_symbols = new DebugSymbols;
    return *s_symbols;
}

// Takes the session's lock, waiting at most kSymbolsLockWait. (A plain mutex tried in a loop: the
// timed mutex's clock-based wait is not seen by ThreadSanitizer.)
bool lockWithinBound(std::unique_lock<std::mutex>& lock) {
    const auto deadline = std::chrono::steady_clock::now() + kSymbolsLockWait;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Copies up to `size` bytes at `address` of this process through the kernel, page by page, so an
// unmapped page ends the copy instead of faulting. Returns how many bytes were copied.
std::size_t readOwnMemory(uint64_t address, void* out, std::size_t size) {
    constexpr std::size_t kMaxPieces = kStackCopySize / kCopyPage + 1;
    iovec remote[kMaxPieces];
    std::size_t pieces = 0;
    for (uint64_t at = address, end = address + size; at < end && pieces < kMaxPieces; ++pieces) {
        const uint64_t pageEnd = (at / kCopyPage + 1) * kCopyPage;
        const uint64_t pieceEnd = pageEnd < end ? pageEnd : end;
        remote[pieces] = iovec{reinterpret_cast<void*>(at), static_cast<std::size_t>(pieceEnd - at)};
        at = pieceEnd;
    }
    iovec local{out, size};
    const ssize_t got = ::process_vm_readv(::getpid(), &local, 1, remote, pieces, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Separate debugging files come only from this machine's build-id tree, never from a server.
char* g_debugInfoPath = nullptr;
int findLocalDebugInfo(Dwfl_Module* module, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word,
                       char** debugFileName) {
    const unsigned char* bits = nullptr;
    GElf_Addr address = 0;
    const int length = dwfl_module_build_id(module, &bits, &address);
    if (length < 2)
        return -1;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string path = "/usr/lib/debug/.build-id/";
    for (int i = 0; i < length; ++i) {
        path += kDigits[bits[i] >> 4];
        path += kDigits[bits[i] & 0xF];
        if (i == 0)
            path += '/';
    }
    path += ".debug";
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file >= 0)
        *debugFileName = ::strdup(path.c_str());
    return file;
}

// The module files the session keeps open are not handed to programs this process starts.
int findModuleFile(Dwfl_Module* module, void** userData, const char* name, Dwarf_Addr base, char** fileName,
                   Elf** elf) {
    const int file = dwfl_linux_proc_find_elf(module, userData, name, base, fileName, elf);
    if (file >= 0)
        ::fcntl(file, F_SETFD, FD_CLOEXEC);
    return file;
}

const Dwfl_Callbacks kModuleCallbacks = {findModuleFile, findLocalDebugInfo, nullptr, &g_debugInfoPath};

// The unwinder's view of the walk in progress: one thread, whose registers come from the start
// context and whose memory comes from the copy (or from the process itself).
pid_t noFurtherThread(Dwfl*, void*, void**) { return 0; }

bool walkedThread(Dwfl*, pid_t, void* symbols, void** threadArgument) {
    *threadArgument = symbols;
    return true;
}

bool readWalkedMemory(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void* symbols) {
    const WalkSource& source = static_cast<DebugSymbols*>(symbols)->source;
    if (source.copy != nullptr && address >= source.copyBase && address - source.copyBase <= source.copySize &&
        source.copySize - (address - source.copyBase) >= sizeof(Dwarf_Word)) {
        std::memcpy(result, source.copy + (address - source.copyBase), sizeof(Dwarf_Word));
        return true;
    }
    return source.live && readOwnMemory(address, result, sizeof(Dwarf_Word)) == sizeof(Dwarf_Word);
}

bool setStartRegisters(Dwfl_Thread* thread, void* symbols) {
#if defined(__x86_64__)
    const ucontext_t* context = static_cast<DebugSymbols*>(symbols)->source.context;
    if (context == nullptr)
        return false;
    const greg_t* r = context->uc_mcontext.gregs;
    // The DWARF register numbers of x86-64: rax, rdx, rcx, rbx, rsi, rdi, rbp, rsp, r8 to r15, and
    // the return address column (the instruction pointer).
    const Dwarf_Word registers[] = {
        static_cast<Dwarf_Word>(r[REG_RAX]), static_cast<Dwarf_Word>(r[REG_RDX]), static_cast<Dwarf_Word>(r[REG_RCX]),
        static_cast<Dwarf_Word>(r[REG_RBX]), static_cast<Dwarf_Word>(r[REG_RSI]), static_cast<Dwarf_Word>(r[REG_RDI]),
        static_cast<Dwarf_Word>(r[REG_RBP]), static_cast<Dwarf_Word>(r[REG_RSP]), static_cast<Dwarf_Word>(r[REG_R8]),
        static_cast<Dwarf_Word>(r[REG_R9]),  static_cast<Dwarf_Word>(r[REG_R10]), static_cast<Dwarf_Word>(r[REG_R11]),
        static_cast<Dwarf_Word>(r[REG_R12]), static_cast<Dwarf_Word>(r[REG_R13]), static_cast<Dwarf_Word>(r[REG_R14]),
        static_cast<Dwarf_Word>(r[REG_R15]), static_cast<Dwarf_Word>(r[REG_RIP]),
    };
    if (!dwfl_thread_state_registers(thread, 0, sizeof(registers) / sizeof(registers[0]), registers))
        return false;
    dwfl_thread_state_register_pc(thread, static_cast<Dwarf_Word>(r[REG_RIP]));
    return true;
#else
    (void)thread;
    (void)symbols;
    return false;
#endif
}

const Dwfl_Thread_Callbacks kThreadCallbacks = {noFurtherThread,   walkedThread, readWalkedMemory,
                                                setStartRegisters, nullptr,      nullptr};

// The objects the dynamic linker has loaded: their files and where they lie. (Not the process's
// memory map: that also shows every file mapped for reading, the session's own views of module
// and debugging files included, and one of those next to a module's segments would be taken for
// part of it, with a wrong load address.)
struct ModuleReport {
    Dwfl* dwfl;
    const std::string& program; // the executable's path (the linker names it "")
    uint64_t vdso;              // where the kernel's virtual shared object lies, or 0
    bool failed = false;
};

// One loaded object's module. Its name is made on the heap, so a shortage throws.
int reportLoadedObjectNamed(dl_phdr_info* info, ModuleReport& report) {
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        low = std::min<uint64_t>(low, info->dlpi_addr + segment.p_vaddr);
        high = std::max<uint64_t>(high, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
    }
    if (low >= high)
        return 0;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    low -= low % page;
    high += (page - high % page) % page;
    // The names libdwfl's file finder understands: a path, or the virtual object by process.
    std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (low == report.vdso)
        name = "[vdso: " + std::to_string(::getpid()) + "]";
    else if (name.empty())
        name = report.program;
    if (name.empty() || (name.front() != '/' && low != report.vdso))
        return 0;
    if (dwfl_report_module(report.dwfl, name.c_str(), low, high) == nullptr)
        report.failed = true;
    return 0;
}

// Called by the C library's walk of the loaded objects: nothing may be thrown through its frames.
// A name that cannot be made for lack of memory fails the report and ends the walk.
int reportLoadedObject(dl_phdr_info* info, std::size_t, void* reportArgument) noexcept {
    ModuleReport& report = *static_cast<ModuleReport*>(reportArgument);
    try {
        return reportLoadedObjectNamed(info, report);
    } catch (...) {
        report.failed = true;
        return 1;
    }
}

// The executable's path, as the session names its module; empty when it cannot be had.
std::string programPath() noexcept {
    try {
        std::error_code error;
        return std::filesystem::read_symlink(OwnProcPath(OwnProcEntry::Executable).c_str(), error).string();
    } catch (...) {
        return {};
    }
}

// Reports the loaded objects anew: those still loaded keep what was read of them, the others are
// dropped. False when a module could not be reported (a shortage included).
bool reportModules(Dwfl* dwfl, const std::string& program) noexcept {
    ModuleReport report{dwfl, program, static_cast<uint64_t>(::getauxval(AT_SYSINFO_EHDR))};
    dwfl_report_begin(dwfl);
    ::dl_iterate_phdr(reportLoadedObject, &report);
    return dwfl_report_end(dwfl, nullptr, nullptr) == 0 && !report.failed;
}

// The codes the reader and the libraries under it give a shortage of memory ("out of memory").
constexpr int kReaderShortage = 2;
constexpr int kElfShortage = 8;
constexpr int kDebugInfoShortage = 10;

// Whether a failure the reader reported (dwfl_errno's code) is a shortage of memory: its own, or
// one of a library it reports through (the code's high half names the library, the low half is
// that library's code).
bool isShortage(int error) noexcept {
    constexpr int kSystemError = 3 << 16; // an errno value
    constexpr int kElfError = 4 << 16;
    constexpr int kDebugInfoError = 5 << 16;
    const int library = error & ~0xFFFF;
    const int code = error & 0xFFFF;
    return error == kReaderShortage || (library == kSystemError && code == ENOMEM) ||
           (library == kElfError && code == kElfShortage) || (library == kDebugInfoError && code == kDebugInfoShortage);
}

// Whether the reader or a library under it failed for lack of memory since the last look: the
// failures each keeps for this thread are read, and so cleared.
bool readerRanShort() noexcept {
    const bool reader = isShortage(dwfl_errno());
    const bool debugInfo = dwarf_errno() == kDebugInfoShortage;
    const bool elf = elf_errno() == kElfShortage;
    return reader || debugInfo || elf;
}

// The debugging-information reader's allocator, out of memory, calls the handler of the module's
// debugging information and never goes on after it (the reader's default handler ends the process).
// Every module's debugging information the session hands out gets the session's handler, which
// leaves the reader back to the call that entered it (the session's road, under the lock).
sigjmp_buf g_leaveTheReader;

// The GNU spelling: it makes "does not return" part of the function's type, as the handler's type is.
__attribute__((noreturn)) void leaveTheReader() { ::siglongjmp(g_leaveTheReader, 1); }

enum class ReaderCall : uint8_t { Answered, Shortage };

// Under the lock: runs `call`, calls into the reader with nothing between them that has a
// destructor (a shortage leaves it by a jump). A shortage the reader meets, whether its allocator
// calls the handler or it answers "not found" and keeps the failure's code, makes the answer
// Shortage. The reader's state after one is not sound.
template <class Call>
ReaderCall callTheReader(Call&& call) noexcept {
    static_cast<void>(readerRanShort());
    if (sigsetjmp(g_leaveTheReader, 0) != 0)
        return ReaderCall::Shortage;
    call();
    return readerRanShort() ? ReaderCall::Shortage : ReaderCall::Answered;
}

// Under the lock: the session, made on first use (and tried again on a later use when it failed).
// A session made short of memory is ended; the next use makes it again.
Dwfl* session(DebugSymbols& symbols) {
    if (symbols.spent)
        return nullptr;
    if (symbols.dwfl != nullptr)
        return symbols.dwfl;
    const std::string program = programPath();
    Dwfl* dwfl = nullptr;
    bool reported = false;
    switch (callTheReader([&dwfl, &reported, &program] {
        dwfl = dwfl_begin(&kModuleCallbacks);
        reported = dwfl != nullptr && reportModules(dwfl, program);
    })) {
    case ReaderCall::Answered:
        break;
    case ReaderCall::Shortage:
        reported = false;
        break;
    }
    if (!reported) {
        if (dwfl != nullptr)
            dwfl_end(dwfl);
        return nullptr;
    }
    bool attached = false;
    switch (callTheReader([&attached, dwfl, &symbols] {
        attached = dwfl_attach_state(dwfl, nullptr, ::getpid(), &kThreadCallbacks, &symbols);
    })) {
    case ReaderCall::Answered:
        break;
    case ReaderCall::Shortage:
        dwfl_end(dwfl);
        return nullptr;
    }
    symbols.dwfl = dwfl;
    symbols.attached = attached;
    return dwfl;
}

// Under the lock, the session's one road: makes the session on first use and runs `use` with it
// (calls into the reader only, see callTheReader). After a shortage the session is never used
// again: its module lookups would read what the reader freed. Descriptions then go through the
// dynamic linker's view, walks find no frames. False when there is no session to use.
template <class Use>
bool useTheSession(DebugSymbols& symbols, Use&& use) {
    Dwfl* const dwfl = session(symbols);
    if (dwfl == nullptr)
        return false;
    switch (callTheReader([&use, dwfl] { use(dwfl); })) {
    case ReaderCall::Answered:
        return true;
    case ReaderCall::Shortage:
        symbols.spent = true;
        return false;
    }
    return false;
}

struct FrameSink {
    void** frames;
    std::size_t maxFrames;
    std::size_t count;
};

int storeFrame(Dwfl_Frame* frame, void* sinkArgument) {
    FrameSink& sink = *static_cast<FrameSink*>(sinkArgument);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(frame, &pc, &activation) || pc == 0)
        return DWARF_CB_ABORT;
    sink.frames[sink.count++] = reinterpret_cast<void*>(pc);
    return sink.count < sink.maxFrames ? DWARF_CB_OK : DWARF_CB_ABORT;
}

// Under the lock: walks from `source` through the session's road.
std::size_t walk(DebugSymbols& symbols, const WalkSource& source, void** frames, std::size_t maxFrames) {
    FrameSink sink{frames, maxFrames, 0};
    symbols.source = source;
    useTheSession(symbols, [&symbols, &sink](Dwfl* dwfl) {
        if (symbols.attached)
            dwfl_getthread_frames(dwfl, static_cast<pid_t>(currentThreadId()), storeFrame, &sink);
    });
    symbols.source = WalkSource{};
    return sink.count;
}

// A symbol's name without its version ("memcpy@@GLIBC_2.14" is memcpy), demangled.
std::string demangled(const char* symbol) {
    const std::string name(symbol, std::strcspn(symbol, "@"));
    int status = 0;
    // Freed on every way out, a shortage in the copy below included.
    const std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                           &std::free);
    return status == 0 && text != nullptr ? std::string(text.get()) : name;
}

// A line table's file name, made absolute with the unit's compilation directory `directory` (may be
// null) where it is relative, so that a profile viewer finds the file.
std::string sourceFileName(const char* file, const char* directory) {
    std::filesystem::path path(file);
    if (path.is_relative() && directory != nullptr && *directory != '\0')
        path = std::filesystem::path(directory) / path;
    return path.lexically_normal().string();
}

std::atomic<bool> g_lineTableShortageForTesting{false};

// Runs the handler the module's debugging information has for a shortage, as its reader does when
// an allocation fails.
Dwfl_Line* runTheShortageHandler(Dwarf* dwarf) {
    const Dwarf_OOM handler = dwarf_new_oom_handler(dwarf, nullptr);
    dwarf_new_oom_handler(dwarf, handler);
    handler();
    return nullptr;
}

struct LineFound {
    const char* file = nullptr;
    int number = 0;
    const char* directory = nullptr;
};

// Inside the session's road: the line of `address` in `module` (none found: `found` stays empty).
// The module's debugging information, when it has some, gets the session's shortage handler first.
void lookUpLine(Dwfl_Module* module, Dwarf_Addr address, LineFound& found) noexcept {
    Dwarf_Addr bias = 0;
    Dwarf* const dwarf = dwfl_module_getdwarf(module, &bias);
    if (dwarf == nullptr) {
        static_cast<void>(dwfl_errno()); // a module without debugging information is no failure
        return;
    }
    dwarf_new_oom_handler(dwarf, leaveTheReader);
    Dwfl_Line* const line = g_lineTableShortageForTesting.load(std::memory_order_relaxed)
                                ? runTheShortageHandler(dwarf)
                                : dwfl_module_getsrc(module, address);
    if (line != nullptr) {
        found.file = dwfl_lineinfo(line, nullptr, &found.number, nullptr, nullptr, nullptr);
        found.directory = dwfl_line_comp_dir(line);
    }
}

// Inside the session's road: the module and symbol of `at`, as the reader's own texts (valid while
// the lock is held). A module not found is looked for again after a fresh look at the modules
// (perhaps one loaded since the last look).
struct Named {
    Dwfl_Module* module = nullptr;
    const char* moduleName = nullptr;
    const char* symbol = nullptr;
    GElf_Off offset = 0;
};

void nameInTheSession(Dwfl* dwfl, Dwarf_Addr at, const std::string& program, Named& named) noexcept {
    Dwfl_Module* module = dwfl_addrmodule(dwfl, at);
    if (module == nullptr) {
        reportModules(dwfl, program);
        module = dwfl_addrmodule(dwfl, at);
        if (module == nullptr)
            return;
    }
    named.module = module;
    named.moduleName = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    GElf_Sym symbol{};
    named.symbol = dwfl_module_addrinfo(module, at, &named.offset, &symbol, nullptr, nullptr, nullptr);
}

std::string baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Without a session (or while another thread holds it too long): the dynamic linker's view,
// which names only the symbols it can see.
bool describeThroughLinker(const void* address, CodeLocation& location) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return false;
    location.module = baseName(info.dli_fname);
    if (info.dli_sname != nullptr)
        location.symbol = demangled(info.dli_sname);
    return true;
}
} // namespace

std::size_t walkContextFrames(const ucontext_t& context, void** frames, std::size_t maxFrames) {
    if (frames == nullptr || maxFrames == 0)
        return 0;
    DebugSymbols& symbols = debugSymbols();
    std::unique_lock lock(symbols.mutex, std::defer_lock);
    if (!lockWithinBound(lock))
        return 0;
    return walk(symbols, WalkSource{&context, 0, nullptr, 0, true}, frames, maxFrames);
}

bool walkThreadFrames(uint32_t threadId, uint32_t ackTimeoutMs, void** frames, std::size_t maxFrames,
                      std::size_t& count) {
    count = 0;
    DebugSymbols& symbols = debugSymbols();
    // The lock is taken before the thread is stopped, so the stopped thread never holds it.
    std::unique_lock lock(symbols.mutex, std::defer_lock);
    if (!lockWithinBound(lock))
        return false;
    const bool canWalk = frames != nullptr && maxFrames != 0 && session(symbols) != nullptr;
    if (canWalk && symbols.stackCopy == nullptr)
        symbols.stackCopy.reset(new (std::nothrow) unsigned char[kStackCopySize]);
    // The turn covers the park, the copy and the resume; the walk of the copy runs without it.
    std::optional<ParkingTurn> turn(std::in_place, PARKING_TURN_WAIT_MS);
    ParkedThread parked;
    switch (parkThread(threadId, ackTimeoutMs, parked)) {
    case ParkAnswer::Parked:
        break;
    case ParkAnswer::InItsStart:
    case ParkAnswer::BlocksTheSignal:
    case ParkAnswer::NoAnswer:
    case ParkAnswer::NotAsked:
    case ParkAnswer::NotParkable:
        return false;
    }
    // While the thread waits: only copies, no allocation and no lock.
    ucontext_t context;
    const ucontext_t* parkedContext = parkedThreadContext(parked);
    WalkSource source;
    if (canWalk && symbols.stackCopy != nullptr && parkedContext != nullptr) {
        std::memcpy(&context, parkedContext, sizeof(context));
#if defined(__x86_64__)
        const uint64_t stackPointer = static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RSP]);
        source.copyBase = stackPointer > kRedZone ? stackPointer - kRedZone : 0;
        source.copySize = readOwnMemory(source.copyBase, symbols.stackCopy.get(), kStackCopySize);
        source.copy = symbols.stackCopy.get();
        source.context = &context;
#endif
    }
    resumeParkedThread(parked);
    turn.reset();
    if (source.context != nullptr)
        count = walk(symbols, source, frames, maxFrames);
    return true;
}

bool describeCodeAddress(const void* address, CodeLocation& location, CodeDetail detail) {
    location = CodeLocation{};
    DebugSymbols& symbols = debugSymbols();
    std::unique_lock lock(symbols.mutex, std::defer_lock);
    if (!lockWithinBound(lock))
        return describeThroughLinker(address, location);
    const std::string program = programPath();
    const Dwarf_Addr at = reinterpret_cast<Dwarf_Addr>(address);
    Named named;
    if (!useTheSession(symbols, [at, &program, &named](Dwfl* dwfl) { nameInTheSession(dwfl, at, program, named); }))
        return describeThroughLinker(address, location);
    if (named.module == nullptr)
        return false;
    location.module = baseName(named.moduleName != nullptr ? named.moduleName : "");
    if (named.symbol != nullptr && *named.symbol != '\0')
        location.symbol = demangled(named.symbol);
    switch (detail) {
    case CodeDetail::NamesOnly:
        return true;
    case CodeDetail::NamesAndLines:
        break;
    }
    // Most addresses of a trace are return addresses, whose instruction may already belong to the
    // next line: the line is that of the byte before, the call, unless the address starts its
    // function (an entry address, which has no call before it in that function).
    const Dwarf_Addr lineAddress = named.symbol != nullptr && named.offset > 0 ? at - 1 : at;
    LineFound found;
    // A shortage in the line read leaves an answer without lines.
    if (useTheSession(symbols,
                      [&named, lineAddress, &found](Dwfl*) { lookUpLine(named.module, lineAddress, found); }) &&
        found.file != nullptr && found.number > 0) {
        location.file = sourceFileName(found.file, found.directory);
        location.line = static_cast<uint32_t>(found.number);
    }
    return true;
}

void failLineTableAllocationsForTesting(bool fail) noexcept {
    g_lineTableShortageForTesting.store(fail, std::memory_order_relaxed);
}

void refreshCodeModules() {
    DebugSymbols& symbols = debugSymbols();
    std::unique_lock lock(symbols.mutex, std::defer_lock);
    if (!lockWithinBound(lock) || symbols.dwfl == nullptr)
        return;
    const std::string program = programPath();
    useTheSession(symbols, [&program](Dwfl* dwfl) { reportModules(dwfl, program); });
}
} // namespace platform
