/*
 * Keeps a per-thread full name for failure reports beside the shorter name the operating system
 * holds; set_thread_name updates both, and KeptThreadName saves both and restores them when
 * destroyed.
 */
#include "thread_name.hpp"

#include <pthread.h>

#include <utility>

namespace zel_harness::detail {
namespace {

constexpr std::size_t kOsNameBytes = 15;

std::string& name_of_this_thread() {
    thread_local std::string name = "<unnamed>";
    return name;
}

}  // namespace

void set_thread_name(std::string_view name) {
    name_of_this_thread() = name;
    const std::string os_name(os_thread_name(name));
    pthread_setname_np(pthread_self(), os_name.c_str());
}

KeptThreadName::KeptThreadName() : name_(name_of_this_thread()) {
    pthread_getname_np(pthread_self(), os_name_, sizeof os_name_);
}

KeptThreadName::~KeptThreadName() {
    name_of_this_thread() = std::move(name_);
    pthread_setname_np(pthread_self(), os_name_);
}

const std::string& thread_name() {
    return name_of_this_thread();
}

std::string_view os_thread_name(std::string_view name) {
    if (name.size() <= kOsNameBytes) {
        return name;
    }
    std::size_t end = kOsNameBytes;
    // Backs up past UTF-8 continuation bytes (10xxxxxx) so the cut falls before a lead byte: if
    // bytes 14 and 15 form one two-byte character, end goes from 15 to 14.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return name.substr(0, end);
}

}  // namespace zel_harness::detail
