// A view that includes the window and a manager instead of its host interface,
// by their paths from src/ and from the view's own folder.
#include "views/live_feed_host.h"
#include "window/desk_shell.h"
#include "managers/live_feeds.h"
#include "../managers/assistant_hub.h"
#include "live_feed_host.h"
#include <window/desk_shell.h>
#include <views/live_feed_host.h>
#include <QString>
