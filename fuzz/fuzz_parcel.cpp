// A data-package file's bytes through the reader's text checks and the
// package check: a result that keeps the check's promises, or one of the two
// error kinds; anything else aborts.
#include "support/parcel_invariants.h"
#include "utils/parcel_format.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const parcel_format::MetinKumesi categories{"app6_hq", "app6_port", "c"};
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const Json paket = parcel_format::paket_metnini_coz(bytes);
        // With and without known categories: the two roads through the place check.
        for (const auto* known : {&categories, static_cast<const parcel_format::MetinKumesi*>(nullptr)}) {
            const auto sonuc = parcel_format::paketi_dogrula(paket, known);
            if (!parcel_invariants::broken(paket, sonuc).empty()) std::abort();
            // Every accepted record is found again by its package key.
            for (const auto& [liste, kayitlar] : sonuc.first.items())
                if (parcel_format::mevcut_anahtarlar(kayitlar).size() != kayitlar.size()) std::abort();
        }
    } catch (const parcel_format::OkumaHatasi&) {
    } catch (const parcel_format::BicimHatasi&) {
    }
    return 0;
}
