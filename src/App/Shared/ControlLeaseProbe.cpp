#include "App/Shared/ControlLeaseProbe.h"

#include "App/Shared/SQLiteConnection.h"

#include <sqlite3.h>

namespace obrisk {

bool ControlLeaseProbe::isHeld(const DeviceReservation& reservation,
                               const std::filesystem::path& database) noexcept {
    try {
        SQLiteConnection connection;
        if (SQLiteConnection::open(database.string(), SQLITE_OPEN_READONLY, connection) != SQLITE_OK) {
            return true;
        }
        sqlite3_busy_timeout(connection.handle(), 250);
        SQLiteStatement select(connection,
                               "SELECT 1 FROM device_reservations WHERE resource = ? AND token = ?");
        if (select.prepared() != SQLITE_OK) {
            return true;
        }
        select.bind(1, reservation.resource);
        select.bind(2, reservation.token);
        return select.step() != SQLITE_DONE;
    } catch (...) {
        return true;
    }
}

} // namespace obrisk
