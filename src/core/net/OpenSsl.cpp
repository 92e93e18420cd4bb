#include "core/net/OpenSsl.h"

#include <dlfcn.h>

#include <type_traits>

#define SUCHFALKE_STRINGIFY2(x) #x
#define SUCHFALKE_STRINGIFY(x) SUCHFALKE_STRINGIFY2(x)

namespace OpenSsl {

namespace {

struct Loaded {
    Api api{};
    bool ok = false;
    QString error;
};

// The library the headers were written for: its functions have the declared types.
constexpr const char* kLibrary = "libssl.so." SUCHFALKE_STRINGIFY(OPENSSL_SHLIB_VERSION);

Loaded load() {
    Loaded loaded;
    // Kept for the life of the program; libcrypto comes with it as its dependency, and the
    // handle finds its functions too.
    void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        loaded.error = QString::fromLocal8Bit(why ? why : kLibrary);
        return loaded;
    }
    bool complete = true;
    const auto take = [&](auto& function, const char* name) {
        void* symbol = ::dlsym(handle, name);
        if (!symbol && complete) {
            complete = false;
            loaded.error = QStringLiteral("%1: %2 fehlt")
                               .arg(QString::fromLatin1(kLibrary), QString::fromLatin1(name));
        }
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    };
#define SUCHFALKE_TAKE(name) take(loaded.api.name, #name)
    SUCHFALKE_TAKE(TLS_client_method);
    SUCHFALKE_TAKE(SSL_CTX_new);
    SUCHFALKE_TAKE(SSL_CTX_free);
    SUCHFALKE_TAKE(SSL_CTX_ctrl);
    SUCHFALKE_TAKE(SSL_CTX_set_verify);
    SUCHFALKE_TAKE(SSL_CTX_set_options);
    SUCHFALKE_TAKE(SSL_CTX_set_default_verify_paths);
    SUCHFALKE_TAKE(SSL_CTX_load_verify_locations);
    SUCHFALKE_TAKE(SSL_new);
    SUCHFALKE_TAKE(SSL_free);
    SUCHFALKE_TAKE(SSL_ctrl);
    SUCHFALKE_TAKE(SSL_set_fd);
    SUCHFALKE_TAKE(SSL_get0_param);
    SUCHFALKE_TAKE(SSL_set_hostflags);
    SUCHFALKE_TAKE(SSL_set1_host);
    SUCHFALKE_TAKE(SSL_connect);
    SUCHFALKE_TAKE(SSL_read);
    SUCHFALKE_TAKE(SSL_write);
    SUCHFALKE_TAKE(SSL_peek);
    SUCHFALKE_TAKE(SSL_pending);
    SUCHFALKE_TAKE(SSL_get_error);
    SUCHFALKE_TAKE(SSL_get_verify_result);
    SUCHFALKE_TAKE(ERR_get_error);
    SUCHFALKE_TAKE(ERR_peek_error);
    SUCHFALKE_TAKE(ERR_clear_error);
    SUCHFALKE_TAKE(ERR_reason_error_string);
    SUCHFALKE_TAKE(X509_VERIFY_PARAM_set1_ip_asc);
    SUCHFALKE_TAKE(X509_verify_cert_error_string);
#undef SUCHFALKE_TAKE
    loaded.ok = complete;
    return loaded;
}

} // namespace

const Api* Load(QString* error) {
    static const Loaded loaded = load();
    if (!loaded.ok) {
        if (error)
            *error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

} // namespace OpenSsl
