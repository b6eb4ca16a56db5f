#include "utils/geos_context.h"

#include <stdexcept>

namespace geos_context {

Context::Context() {
    h_ = GEOS_init_r();
    GEOSContext_setErrorMessageHandler_r(h_, &Context::on_error, this);
    GEOSContext_setNoticeMessageHandler_r(h_, &Context::on_notice, this);
}

Context::~Context() { GEOS_finish_r(h_); }

void Context::fail(const char* what) const {
    std::string msg = last_error_.empty() ? std::string(what) : last_error_;
    throw std::runtime_error("GEOS: " + msg);
}

void Context::on_error(const char* message, void* userdata) {
    static_cast<Context*>(userdata)->last_error_ = message ? message : "";
}

Context& geos() {
    thread_local Context ctx;
    return ctx;
}

}  // namespace geos_context
