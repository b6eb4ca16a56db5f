#pragma once
// A local peer whose vector-map service answers from a script of the test's
// own ({status, body, delay_ms} in request order) and tells which requests it
// served; plus a page sink that keeps the scripts a tab sends.

#include "support/peer_fixture.h"
#include "utils/json_text.h"
#include "utils/net/egress_rules.h"

#include <QString>
#include <QStringList>

#include <httplib.h>

#include <functional>
#include <optional>
#include <memory>
#include <string>

namespace vektor_script {

class Peer {
public:
    Peer() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        if (!peer_->ok()) return;
        egress_rules::kapiyi_kur();
        url_ = peer_->server().url(false);
        token_ = peer_->token_for("harita", "editor");
    }
    bool ok() const { return peer_ && peer_->ok(); }
    std::string error() const { return peer_ ? peer_->error() : "no peer"; }
    const std::string& url() const { return url_; }
    const std::string& token() const { return token_; }

    // Answers for the next requests, in order.
    bool script(const Json& answers) {
        auto c = cli();
        auto r = c.Post("/_test/vektor/script", json_text::compact(answers), "application/json");
        return r && r->status == 200;
    }
    // The requests served since the last call: [{path, query, token}].
    Json served() {
        auto c = cli();
        auto r = c.Get("/_test/vektor/requests");
        c.Delete("/_test/vektor/requests");
        return r ? json_text::try_loads(r->body)["requests"] : Json();
    }
    void reset() {
        auto c = cli();
        c.Delete("/_test/vektor/script");
        c.Delete("/_test/vektor/requests");
    }

    static Json answer(const Json& body, int delay_ms = 0, int status = 200) {
        return Json{{"status", status}, {"body", body}, {"delay_ms", delay_ms}};
    }

private:
    httplib::Client cli() {
        httplib::Client c("127.0.0.1", peer_->server().http_port());
        c.set_read_timeout(10, 0);
        return c;
    }
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::string url_;
    std::string token_;
};

// The scripts handed to a tab's page sink, in order.
struct Page {
    QStringList scripts;
    std::function<void(const QString&)> sink() {
        return [this](const QString& s) { scripts << s; };
    }
};

// Binds a search or road tab to the peer's URL and token and to the page sink.
template <class Tab>
void bind(Tab& tab, const Peer& peer, Page& page) {
    const std::string url = peer.url(), token = peer.token();
    tab.baglan([url] { return std::optional<std::string>(url); }, [token] { return std::optional<std::string>(token); },
               page.sink());
}

// The queries of the requests to `path` served since the last call.
inline QStringList queries(Peer& peer, const std::string& path) {
    QStringList out;
    for (const Json& r : peer.served())
        if (r.value("path", "") == path) out << QString::fromStdString(r.value("query", ""));
    return out;
}

}  // namespace vektor_script
