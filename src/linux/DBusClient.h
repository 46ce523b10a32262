#pragma once

#include <memory>
#include <string>
#include <vector>

// A small, blocking D-Bus client over libdbus for the few desktop services
// the program asks (the media player, the file manager, the login manager).
// Each client holds a private connection of its own, so it never shares
// state with other users of libdbus in the process. The buses are found
// without starting anything: a missing bus is a failure, reported at once.
// Without libdbus at build time every call fails.
class DBusClient {
public:
    enum class Bus { Session, System };

    // One argument of a method call: a string ("s") or an array of strings ("as").
    struct Argument {
        Argument(const char* s) : text(s) {}
        Argument(std::string s) : text(std::move(s)) {}
        Argument(std::vector<std::string> list) : texts(std::move(list)), isArray(true) {}
        std::string text;
        std::vector<std::string> texts;
        bool isArray = false;
    };

    // The reply of a call, read from its first argument on.
    class Reply {
    public:
        Reply();
        ~Reply();
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;

        // The first argument, of type "s", "as", "h" (a file descriptor now
        // owned by the caller) or "v" holding "s".
        bool readString(std::string& out) const;
        bool readStringArray(std::vector<std::string>& out) const;
        bool takeUnixFd(int& out) const;
        bool readVariantString(std::string& out) const;
        // The first argument is a variant holding a dictionary "a{sv}"; the
        // entry `key` holds a string (or an object path).
        bool readVariantDictionaryString(const std::string& key, std::string& out) const;

    private:
        friend class DBusClient;
        void* _message = nullptr;
    };

    // The address of the bus: the session bus from DBUS_SESSION_BUS_ADDRESS
    // or the socket "bus" in XDG_RUNTIME_DIR; the system bus from
    // DBUS_SYSTEM_BUS_ADDRESS or its standard socket. Empty when there is none.
    static std::string busAddress(Bus bus);

    // Connects to the bus; connected() tells whether that worked.
    explicit DBusClient(Bus bus, int timeoutMilliseconds = 3000);
    ~DBusClient();
    DBusClient(const DBusClient&) = delete;
    DBusClient& operator=(const DBusClient&) = delete;

    bool connected() const { return _connection != nullptr; }

    // Calls the method and waits for the reply (at most the time-out). True
    // when a reply came that is no error; `reply` (optional) receives it.
    bool call(const std::string& destination, const std::string& path, const std::string& interface,
              const std::string& method, const std::vector<Argument>& arguments, Reply* reply = nullptr);
    // org.freedesktop.DBus.Properties.Get.
    bool getProperty(const std::string& destination, const std::string& path, const std::string& interface,
                     const std::string& property, Reply& reply);
    // The names on the bus (org.freedesktop.DBus.ListNames).
    bool listNames(std::vector<std::string>& out);

private:
    void* _connection = nullptr;
    int _timeout;
};
