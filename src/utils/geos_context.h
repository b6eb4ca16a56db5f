#pragma once
// One reentrant GEOS context per thread, and owning handles for its
// geometries. Every GEOS user goes through these, so errors come back as
// exceptions carrying GEOS's own message.

#include <geos_c.h>

#include <memory>
#include <string>

namespace geos_context {

class Context {
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    GEOSContextHandle_t h() const { return h_; }
    // Throws std::runtime_error with GEOS's last error text, else `what`.
    [[noreturn]] void fail(const char* what) const;
    void clear_error() { last_error_.clear(); }

private:
    static void on_error(const char* message, void* userdata);
    static void on_notice(const char*, void*) {}

    GEOSContextHandle_t h_ = nullptr;
    std::string last_error_;
};

// The calling thread's context.
Context& geos();

struct GeomDeleter {
    void operator()(GEOSGeometry* g) const {
        if (g) GEOSGeom_destroy_r(geos().h(), g);
    }
};
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

struct PreparedDeleter {
    void operator()(const GEOSPreparedGeometry* g) const {
        if (g) GEOSPreparedGeom_destroy_r(geos().h(), g);
    }
};
using PreparedPtr = std::unique_ptr<const GEOSPreparedGeometry, PreparedDeleter>;

}  // namespace geos_context
