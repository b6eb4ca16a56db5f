#pragma once
// What the air-defence keeper needs of the window: a parent for its boxes, the
// list it fills, the globe, the session's permission gate, the project's
// stamping and sharing of records and the geodesic calculator.

#include "utils/json_text.h"
#include "utils/seen_version.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QWidget;
class VarlikAgaci;
struct geod_geodesic;

class DefenseHost {
public:
    virtual ~DefenseHost() = default;

    // The parent of the keeper's dialogs and boxes.
    virtual QWidget* defense_parent() = 0;
    // The window's list of systems (null before the docks are built).
    virtual VarlikAgaci* defense_tree() = 0;
    virtual bool defense_globe_ready() const = 0;
    // Brings the list into view after an add from the map.
    virtual void defense_show_list() = 0;
    // Calls `func` only when the session user holds `permission`.
    virtual void defense_check_permission(const QString& permission, const std::function<void()>& func) = 0;
    // The project's metadata on a record; a given client id is kept.
    virtual void defense_attach_meta(Json& rec, const std::string& client_id) = 0;
    // `seen_version`: what defense_version_seen gave as the record's editor opened.
    virtual void defense_push(const Json& rec, const Json& seen_version = nullptr) = 0;
    virtual Json defense_version_seen(const Json& rec) = 0;
    // An editor's OK on a system deleted while it was open: the user is asked;
    // the edited system to put back, stamped under its own id, or none.
    virtual std::optional<Json> defense_edit_of_deleted(const Json& original, const Json& edited) = 0;
    // `seen`: defense_version_seen taken before the deletion was asked about.
    virtual void defense_push_delete(const Json& rec, const SeenVersion& seen) = 0;
    virtual void defense_send_to_page(const Json& list) = 0;
    // The ticked systems kept off the page for their fields, as the records the
    // window's not-drawn bar lists ({kind, id, name, part, reason}); empty: none now.
    virtual void defense_not_drawn(const Json& records) = 0;
    // The window's geodesic calculator, or null when it could not be made.
    virtual const geod_geodesic* defense_geod() const = 0;
};
