#pragma once
// Project persistence: applying a project document to the window and
// refreshing the window after a load. Saving and the server commands of this
// subsystem are not part of this build.

#include "utils/json_text.h"

#include <QString>

#include <functional>
#include <string>

class MainWindow;

class ProjectStoreMixin {
public:
    void new_project();
    void kullanici_projesini_yenile();
    Json _build_project_data();
    void _apply_project_data(const Json& document);
    void _refresh_after_load(bool fit_view = false);
    void save_project();
    void load_project();
    void save_project_to_server();
    void _on_server_save_done(bool success, const QString& message);
    void load_project_from_server();
    void _on_server_load_done(bool success, const QString& message, qint64 project_id, const QString& project_name);
    void _server_login_prompt();
    void clear_all_data_fixed();

    // A new client id: the entity type, "_" and 16 lower-case hex digits.
    std::string _make_client_id(const std::string& entity_type);
    // Entity metadata: makes sure `entity` has "_meta" with a client id (the
    // given one, else a new one for `entity_type`), the creation fields when
    // missing or empty, and always the modification fields (user, UTC time).
    // A `_meta` that is no map is replaced; an entity that is no map throws.
    void _attach_meta(Json& entity, const std::string& entity_type, const std::string& client_id = std::string());
    // Hand a create-or-update / a deletion to the synchroniser when it is
    // active; without a client id, a synchroniser or an active one, the
    // change stays local (logged).
    void _sync_push_entity(const std::string& entity_type, const Json& entity);
    void _sync_push_delete(const std::string& entity_type, const Json& entity);
    // Told of every change handed to the two above, before their gates (tests).
    std::function<void(bool is_delete, const std::string& entity_type, const Json& entity)> _push_kaydi;

protected:
    MainWindow& win();
};
