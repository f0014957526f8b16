#pragma once
// Counting the bridge threads of this process, by the name each gives itself as it starts.
// Counting every thread would also count the runtimes' own: ThreadSanitizer starts one.
// Linux lists the threads in /proc; macOS, which has no /proc, through the Mach task.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>

#include <tlhelp32.h>  // after <windows.h>, whose types it uses
#elif defined(__APPLE__)
#include <mach/mach.h>
#include <pthread.h>

#include <string_view>
#endif

namespace pelora::testing {

#if defined(_WIN32)
// The threads of this process whose description (SetThreadDescription) is "Pelora Send". Where
// the system has no thread descriptions there is nothing to count, and the count is 0.
inline std::size_t bridge_threads() {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "GetThreadDescription")));
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (get_description == nullptr || snapshot == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != ::GetCurrentProcessId()) continue;
        HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        PWSTR name = nullptr;
        if (SUCCEEDED(get_description(thread, &name)) && name != nullptr) {
            if (std::wstring(name) == L"Pelora Send") ++count;
            ::LocalFree(name);
        }
        ::CloseHandle(thread);
    }
    ::CloseHandle(snapshot);
    return count;
}
#elif defined(__APPLE__)
inline std::size_t bridge_threads() {
    thread_act_array_t threads = nullptr;
    mach_msg_type_number_t thread_count = 0;
    if (task_threads(mach_task_self(), &threads, &thread_count) != KERN_SUCCESS) return 0;
    std::size_t count = 0;
    for (mach_msg_type_number_t i = 0; i < thread_count; ++i) {
        char name[64] = {};  // MAXTHREADNAMESIZE
        pthread_t thread = pthread_from_mach_thread_np(threads[i]);
        if (thread != nullptr && pthread_getname_np(thread, name, sizeof name) == 0 &&
            std::string_view(name) == "Pelora Send")
            ++count;
        mach_port_deallocate(mach_task_self(), threads[i]);
    }
    vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(threads),
                  thread_count * sizeof(thread_act_t));
    return count;
}
#else
inline std::size_t bridge_threads() {
    std::size_t count = 0;
    std::error_code ec;
    for (auto task = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && task != std::filesystem::directory_iterator(); task.increment(ec)) {
        std::ifstream comm(task->path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "Pelora Send") ++count;
    }
    return count;
}
#endif

/// The count once it has settled at `expected`, or the last one seen within two seconds. A new
/// thread names itself a moment after it starts, and a joined one leaves /proc a moment after the
/// join returns: the kernel wakes the joiner when the thread lets go of its stack, before the task
/// itself is gone.
inline std::size_t bridge_threads_settled_at(std::size_t expected) {
    std::size_t count = bridge_threads();
    for (int i = 0; i < 200 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = bridge_threads();
    }
    return count;
}

}  // namespace pelora::testing
