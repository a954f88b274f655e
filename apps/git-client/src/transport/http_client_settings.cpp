// The HTTP client of one smart-HTTP transport, built from the repository's configuration.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>

#include "common/deleter.hpp"
#include "common/git_handles.hpp"
#include "transport/http_transport.hpp"

namespace gc {
namespace {

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

constexpr std::size_t MAX_BUNDLE_BYTES = 4'194'304;

// Closes the descriptor on every path out of the loader.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int value) : fd(value) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

Result<std::string> read_bundle(const char* path) {
    std::string bytes;
    {
        // O_NONBLOCK so that a FIFO named by mistake cannot hang the open; fstat refuses it next.
        FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (file.fd < 0) return fail("could not open Git HTTPS CA bundle");
        struct stat info {};
        if (::fstat(file.fd, &info) != 0) return fail("could not inspect Git HTTPS CA bundle");
        if (!S_ISREG(info.st_mode)) return fail("Git HTTPS CA bundle must be a regular file");
        // One byte past the limit tells a file of exactly 4 MiB from a larger one.
        bytes.resize(MAX_BUNDLE_BYTES + 1);
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t count = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) return fail("could not read Git HTTPS CA bundle");
            if (count == 0) break;
            filled += static_cast<std::size_t>(count);
        }
        bytes.resize(filled);
    }
    if (bytes.size() > MAX_BUNDLE_BYTES) return fail("Git HTTPS CA bundle exceeds 4 MiB");
    return bytes;
}

// The bundle's certificates in file order, each as its own PEM text. Text outside PEM blocks and
// blocks of other kinds (keys, parameters) are passed over; a damaged block is an error.
Result<std::vector<std::string>> bundle_certificates(const std::string& bytes) {
    ERR_clear_error();
    BioPtr input(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!input) return fail("invalid Git HTTPS CA bundle");
    std::vector<std::string> certificates;
    while (X509Ptr certificate{PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)}) {
        BioPtr output(BIO_new(BIO_s_mem()));
        if (!output || PEM_write_bio_X509(output.get(), certificate.get()) != 1) {
            ERR_clear_error();
            return fail("invalid Git HTTPS CA bundle");
        }
        char* data = nullptr;
        const long length = BIO_get_mem_data(output.get(), &data);
        certificates.emplace_back(data, static_cast<std::size_t>(length));
    }
    const unsigned long last = ERR_peek_last_error();
    ERR_clear_error();
    // The loop ends when no further PEM block starts; any other error is a damaged block.
    if (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
        return fail("invalid Git HTTPS CA bundle");
    }
    if (certificates.empty()) return fail("Git HTTPS CA bundle contains no certificates");
    return certificates;
}

}  // namespace

Result<HttpClientSettings> build_http_client(git_config* config) {
    int verify = 1;
    // A missing or non-boolean value keeps verification on; only an explicit false is refused.
    if (git_config_get_bool(&verify, config, "http.sslVerify") == 0 && verify == 0) {
        return fail("disabling Git HTTPS certificate verification is not supported");
    }
    git_error_clear();

    net::http::ClientBuilder builder = net::http::blocking_client();
    builder.user_agent("git/vemo")
        .connect_timeout(std::chrono::seconds(10))
        .request_timeout(std::chrono::seconds(60));

    HttpClientSettings settings;
    Buf path;
    const int found = git_config_get_path(&path.value, config, "http.sslCAInfo");
    if (found < 0 && found != GIT_ENOTFOUND) {
        git_error_clear();
        return fail("invalid Git HTTPS CA bundle configuration");
    }
    git_error_clear();
    if (found == 0) {
        const std::string bytes = TRY(read_bundle(path.value.ptr));
        settings.extra_roots = TRY(bundle_certificates(bytes));
        for (const std::string& certificate : settings.extra_roots) builder.add_root_certificate_pem(certificate);
    }

    auto client = builder.build();
    if (!client) return fail("could not initialize the Git TLS client");
    settings.client = std::shared_ptr<net::http::Client>(std::move(*client));
    return settings;
}

}  // namespace gc
