/*
 * Wraps libdbus behind opaque void* handles so the header needs no libdbus types. A client opens a
 * private connection in its constructor from the address busAddress works out. call then checks
 * the names, builds a message of string and string-array arguments, blocks for the answer and
 * hands a method-return message to a Reply, which owns it and reads typed values from its first
 * argument. getProperty and listNames are fixed calls built on call. Built without libdbus, every
 * call and read reports failure, while getProperty, listNames and busAddress are shared by both
 * builds.
 */
#include "linux/DBusClient.h"

#include <cctype>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#ifdef SONELLO_HAVE_DBUS
#include <dbus/dbus.h>

#include <mutex>

namespace {

// Casts between the opaque pointers kept in the header's classes and the libdbus types.
DBusMessage* msg(void* p) { return static_cast<DBusMessage*>(p); }
DBusConnection* conn(void* p) { return static_cast<DBusConnection*>(p); }

void initThreads() {
    static std::once_flag once;
    // call_once makes libdbus's thread support start exactly once, even when several threads
    // create clients at the same time.
    std::call_once(once, [] { dbus_threads_init_default(); });
}

// Reads the first argument and, when it is a variant, steps into it.
bool firstArgument(void* message, DBusMessageIter& it, bool intoVariant) {
    // An empty Reply or a message without arguments fails here, so every reader returns false
    // instead of reading.
    if (!message || !dbus_message_iter_init(msg(message), &it)) return false;
    if (intoVariant) {
        if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT) return false;
        DBusMessageIter inner;
        dbus_message_iter_recurse(&it, &inner);
        // From here on, `it` points at the variant's content, so callers read it like a plain
        // first argument.
        it = inner;
    }
    return true;
}

bool readStringAt(DBusMessageIter& it, std::string& out) {
    int type = dbus_message_iter_get_arg_type(&it);
    // Object paths are accepted too, since both types carry a C string; an "o" reply reads as its
    // path text.
    if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return false;
    const char* s = nullptr;
    dbus_message_iter_get_basic(&it, &s);
    out = s ? s : "";
    return true;
}

}  // namespace

DBusClient::Reply::Reply() = default;
DBusClient::Reply::~Reply() {
    // The Reply owns the message that call stored in it and drops that reference here.
    if (_message) dbus_message_unref(msg(_message));
}

bool DBusClient::Reply::readString(std::string& out) const {
    DBusMessageIter it;
    return firstArgument(_message, it, false) && readStringAt(it, out);
}

bool DBusClient::Reply::readStringArray(std::vector<std::string>& out) const {
    DBusMessageIter it;
    if (!firstArgument(_message, it, false) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(&it) != DBUS_TYPE_STRING)
        return false;
    DBusMessageIter element;
    dbus_message_iter_recurse(&it, &element);
    std::vector<std::string> list;
    // The loop ends where the array ends and the argument type is no longer a string; an empty
    // array gives an empty list and still returns true.
    while (dbus_message_iter_get_arg_type(&element) == DBUS_TYPE_STRING) {
        std::string s;
        readStringAt(element, s);
        list.push_back(std::move(s));
        dbus_message_iter_next(&element);
    }
    // out is replaced only after the whole array has been read; every failure returns earlier and
    // leaves it untouched.
    out = std::move(list);
    return true;
}

bool DBusClient::Reply::takeUnixFd(int& out) const {
    DBusMessageIter it;
    if (!firstArgument(_message, it, false) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UNIX_FD) return false;
    int fd = -1;
    dbus_message_iter_get_basic(&it, &fd);  // a duplicate that the caller now owns
    if (fd < 0) return false;
    out = fd;
    return true;
}

bool DBusClient::Reply::readVariantString(std::string& out) const {
    DBusMessageIter it;
    return firstArgument(_message, it, true) && readStringAt(it, out);
}

// Expects the shape Properties.Get returns: a variant holding a{sv}. Entries are scanned in order,
// and the first whose name equals key decides the result; if its value is not a string or object
// path, the result is false and later entries are not tried.
bool DBusClient::Reply::readVariantDictionaryString(const std::string& key, std::string& out) const {
    DBusMessageIter it;
    if (!firstArgument(_message, it, true) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(&it) != DBUS_TYPE_DICT_ENTRY)
        return false;
    DBusMessageIter entry;
    dbus_message_iter_recurse(&it, &entry);
    while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter pair;
        dbus_message_iter_recurse(&entry, &pair);
        std::string name;
        if (readStringAt(pair, name) && name == key && dbus_message_iter_next(&pair) &&
            dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_VARIANT) {
            DBusMessageIter value;
            dbus_message_iter_recurse(&pair, &value);
            return readStringAt(value, out);
        }
        dbus_message_iter_next(&entry);
    }
    return false;
}

// Every failure below leaves _connection null, so connected() is false and each call fails at
// once.
DBusClient::DBusClient(Bus bus, int timeoutMilliseconds) : _timeout(timeoutMilliseconds) {
    const std::string address = busAddress(bus);
    if (address.empty()) return;
    initThreads();
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other libdbus users in the process, which is what
    // lets the destructor close it.
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
    if (!c) {
        dbus_error_free(&error);
        return;
    }
    // A bus that goes away must never end the program.
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    // Registering on the bus must succeed before messages can be exchanged; a failed private
    // connection is closed before its last reference is dropped.
    if (!dbus_bus_register(c, &error)) {
        dbus_error_free(&error);
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return;
    }
    // The connection is kept only once it is open and registered.
    _connection = c;
}

DBusClient::~DBusClient() {
    if (_connection) {
        // Closing comes before the final unref, the order libdbus requires for private
        // connections.
        dbus_connection_close(conn(_connection));
        dbus_connection_unref(conn(_connection));
    }
}

bool DBusClient::call(const std::string& destination, const std::string& path, const std::string& interface,
                      const std::string& method, const std::vector<Argument>& arguments, Reply* reply) {
    if (!_connection) return false;
    // Bad names make the call fail here instead of being passed on to libdbus.
    if (!dbus_validate_bus_name(destination.c_str(), nullptr) || !dbus_validate_path(path.c_str(), nullptr) ||
        !dbus_validate_interface(interface.c_str(), nullptr) || !dbus_validate_member(method.c_str(), nullptr))
        return false;
    DBusMessage* m = dbus_message_new_method_call(destination.c_str(), path.c_str(), interface.c_str(), method.c_str());
    if (!m) return false;
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    bool ok = true;
    for (const Argument& a : arguments) {
        // Strings must be valid UTF-8, or libdbus refuses the whole message.
        if (!a.isArray) {
            const char* s = a.text.c_str();
            ok = dbus_validate_utf8(s, nullptr) && dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &s);
        } else {
            DBusMessageIter array;
            // A string array is opened as a container with the element signature "s", and each
            // string is appended inside it.
            ok = dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array);
            for (const std::string& t : a.texts) {
                const char* s = t.c_str();
                // Once an append fails, the remaining strings are skipped.
                if (!ok) break;
                ok = dbus_validate_utf8(s, nullptr) && dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &s);
            }
            if (ok)
                ok = dbus_message_iter_close_container(&it, &array);
            else
                dbus_message_iter_abandon_container_if_open(&it, &array);
        }
        if (!ok) break;
    }
    if (!ok) {
        dbus_message_unref(m);
        return false;
    }
    DBusError error;
    dbus_error_init(&error);
    // Blocks for at most _timeout milliseconds (3000 unless the constructor got another value);
    // the request is released right after sending.
    DBusMessage* r = dbus_connection_send_with_reply_and_block(conn(_connection), m, _timeout, &error);
    dbus_message_unref(m);
    if (!r) {
        dbus_error_free(&error);
        return false;
    }
    // Only a method return counts as success; the message is released on every path that doesn't
    // hand it to a Reply.
    if (dbus_message_get_type(r) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        dbus_message_unref(r);
        return false;
    }
    if (reply) {
        // A Reply used for several calls drops its earlier message first, so the readers see only
        // the latest answer.
        if (reply->_message) dbus_message_unref(msg(reply->_message));
        reply->_message = r;
    } else {
        dbus_message_unref(r);
    }
    return true;
}

#else  // without libdbus

DBusClient::Reply::Reply() = default;
DBusClient::Reply::~Reply() = default;
bool DBusClient::Reply::readString(std::string&) const { return false; }
bool DBusClient::Reply::readStringArray(std::vector<std::string>&) const { return false; }
bool DBusClient::Reply::takeUnixFd(int&) const { return false; }
bool DBusClient::Reply::readVariantString(std::string&) const { return false; }
bool DBusClient::Reply::readVariantDictionaryString(const std::string&, std::string&) const { return false; }
// Without libdbus no connection is ever made; only the time-out is stored.
DBusClient::DBusClient(Bus, int timeoutMilliseconds) : _timeout(timeoutMilliseconds) {}
DBusClient::~DBusClient() = default;
bool DBusClient::call(const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::vector<Argument>&, Reply*) {
    return false;
}

#endif

bool DBusClient::getProperty(const std::string& destination, const std::string& path, const std::string& interface,
                             const std::string& property, Reply& reply) {
    // Properties.Get takes the interface and the property name and answers with a variant, which
    // the readVariant readers step into.
    return call(destination, path, "org.freedesktop.DBus.Properties", "Get", {interface, property}, &reply);
}

bool DBusClient::listNames(std::vector<std::string>& out) {
    Reply reply;
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", {}, &reply) &&
           reply.readStringArray(out);
}

// A non-empty environment variable is returned as it is, with no check that the bus answers.
std::string DBusClient::busAddress(Bus bus) {
    const char* variable = bus == Bus::Session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
    const char* value = std::getenv(variable);
    if (value && *value) return value;
    std::string socket;
    if (bus == Bus::System) {
        socket = "/var/run/dbus/system_bus_socket";
    } else {
        // Never start a bus of our own (that needs a display): the user
        // session's bus is where systemd puts it, or there is none.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // An unset or relative XDG_RUNTIME_DIR means no session bus.
        if (!runtime || *runtime != '/') return std::string();
        socket = std::string(runtime) + "/bus";
    }
    struct stat st;
    // The path must exist and be a socket; otherwise there is no bus, and no connection is tried.
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::string();
    // Address values escape every byte outside a small safe set.
    std::string escaped;
    static const char hex[] = "0123456789abcdef";
    // Safe bytes are copied unchanged and others become %xx in lower-case hex:
    // "/run/user/1000/bus" stays as it is, a space becomes "%20" and '@' becomes "%40".
    for (unsigned char c : socket) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*')
            escaped += static_cast<char>(c);
        else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return "unix:path=" + escaped;
}
