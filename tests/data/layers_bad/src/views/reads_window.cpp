// A view that includes the window and a manager instead of its host interface.
#include "views/live_feed_host.h"
#include "window/desk_shell.h"
#include "managers/live_feeds.h"
