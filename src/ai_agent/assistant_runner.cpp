#include "ai_agent/assistant_runner.h"

#include "ai_agent/client.h"
#include "ai_agent/rag.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

void AiHealthWorker::run() {
    Json result;
    try {
        result = ai_client::AiClient().health();
    } catch (...) {
        const std::string what = ai_client::_gizle(guard::current_what());
        applog::logger().warning("YZ sağlık kontrolü başarısız: " + what);
        result = Json{{"ok", false}, {"detail", what}, {"model", nullptr}};
    }
    try {
        const std::optional<Json> h = rag::health(2);
        const bool answered = h && h->is_object() && !h->empty();
        result["server_ok"] = answered && values::truthy(values::member(*h, "ok"));
        if (answered) {
            result["server_episodes"] = values::member(*h, "episodes");
            result["server_retrievable"] = values::member(*h, "retrievable");
        }
    } catch (...) {
        applog::logger().info("YZ sunucu sağlık kontrolü atlandı: " + guard::current_what());
        result["server_ok"] = false;
    }
    emit finished(result);
}
