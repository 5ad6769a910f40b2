#include "remote/ssh_session.h"

#include <dlfcn.h>

// Linked in (the tests link the engine), or null: then the module is loaded.
extern "C" lightbar::remote::SshServerEngine* lightbar_ssh_server_engine() __attribute__((weak));

namespace lightbar::remote {
namespace {

using MakeEngine = SshServerEngine* (*)();

// The engine's module, installed and in the build tree (see
// remote/CMakeLists.txt).
constexpr const char* MODULES[] = {
#if defined(LIGHTBAR_SSH_MODULES)
    LIGHTBAR_SSH_MODULES,
#endif
};

// The engine's maker, or null with `error`.
MakeEngine engine_maker(std::string& error)
{
    if (lightbar_ssh_server_engine)
        return lightbar_ssh_server_engine;
    const char* why = nullptr;
    for (const char* path : MODULES) {
        // Kept for the life of the process: its code is the sessions'.
        void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (void* maker = module ? ::dlsym(module, "lightbar_ssh_server_engine") : nullptr)
            return reinterpret_cast<MakeEngine>(maker);
        why = ::dlerror();
    }
    error = std::string("SSH cannot be answered: its module cannot be loaded: ") + (why ? why : "lightbar-ssh.so");
    return nullptr;
}

}  // namespace

SshServer::SshServer() = default;
SshServer::~SshServer() = default;

bool SshServer::load(const SshSettings& settings, std::string& error)
{
    settings_ = settings;
    if (!engine_) {
        MakeEngine make = engine_maker(error);
        if (!make)
            return false;
        engine_.reset(make());
    }
    return engine_->load(settings, error);
}

}  // namespace lightbar::remote
