#include "managers/parcel_exchange.h"

#include "window/desk_shell.h"

MainWindow& ParcelExchangeMixin::win() { return static_cast<MainWindow&>(*this); }
