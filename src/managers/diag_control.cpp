#include "managers/diag_control.h"

#include "window/desk_shell.h"

MainWindow& DiagControlMixin::win() { return static_cast<MainWindow&>(*this); }

void DiagControlMixin::teshis_canli_it() {
    json_text::Style raw;
    raw.ensure_ascii = false;
    const std::string veri = json_text::dumps(win().teshis_canli.is_object() ? win().teshis_canli : Json::object(), raw);
    win().run_js(QString::fromStdString(
        "window.ZEF && ZEF.APP6 && ZEF.APP6.canliTeshisYukle && ZEF.APP6.canliTeshisYukle(" + veri + ");"));
}
