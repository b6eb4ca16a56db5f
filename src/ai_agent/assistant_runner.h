#pragma once
// The assistant's workers that run off the window thread.

#include "utils/json_text.h"

#include <QObject>

// Checks the model server and then the logbook server, and emits one result:
// {ok, detail, model, server_ok[, server_episodes, server_retrievable]}.
class AiHealthWorker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void run();

signals:
    void finished(const Json& result);
};
