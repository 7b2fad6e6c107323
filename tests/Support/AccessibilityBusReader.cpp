/*
 * Reads the AT-SPI trees of other processes over a private connection to the accessibility bus,
 * whose address is asked of org.a11y.Bus on the session bus. Every query is a blocking call with a
 * five-second limit, and a failed or malformed answer comes back as an empty value, none or false
 * instead of an error. A node is a (service, object path) pair; application() picks a process's
 * root among the registry's children by bus owner pid, and find and findAll walk down from a node
 * breadth-first through children().
 */
#include "Support/AccessibilityBusReader.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <deque>

namespace TestSupport {

namespace {

// After five seconds a blocking call yields an error reply, which the helpers below turn into
// empty values.
constexpr int answerMilliseconds = 5000;
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
// The name is fixed, so a second reader made while the first lives gets the same connection, and
// the first destructor closes it for both.
constexpr const char* connectionName = "vellicor-settings-accessibility-reader";

QDBusConnection connectToAccessibilityBus() {
    QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage answer = QDBusConnection::sessionBus().call(ask, QDBus::Block, answerMilliseconds);
    // With no reply the address is empty and the connection returned is not connected, which
    // connected() reports.
    const QString address = answer.arguments().isEmpty() ? QString() : answer.arguments().front().toString();
    return QDBusConnection::connectToBus(address, QString::fromUtf8(connectionName));
}

// An array of (service, object path) pairs, as the bus gives an object's children or a
// relation's targets, appended to nodes.
void readNodes(const QDBusArgument& argument, std::vector<AccessibilityBusReader::Node>& nodes) {
    // Reads from the argument's current position, so related() can call it in the middle of a
    // relation's structure.
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        nodes.push_back({service, path.path()});
    }
    argument.endArray();
}

std::vector<AccessibilityBusReader::Node> readNodes(const QVariant& value) {
    std::vector<AccessibilityBusReader::Node> nodes;
    if (value.canConvert<QDBusArgument>()) {
        readNodes(value.value<QDBusArgument>(), nodes);
    }
    return nodes;
}

} // namespace

AccessibilityBusReader::AccessibilityBusReader() : bus_(connectToAccessibilityBus()) {}

AccessibilityBusReader::~AccessibilityBusReader() {
    QDBusConnection::disconnectFromBus(QString::fromUtf8(connectionName));
}

bool AccessibilityBusReader::connected() const {
    return bus_.isConnected();
}

namespace {

QDBusMessage callOn(QDBusConnection& bus, const AccessibilityBusReader::Node& node, const char* interface,
                    const char* method, const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, QString::fromUtf8(interface),
                                                       QString::fromUtf8(method));
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, answerMilliseconds);
}

QVariant property(QDBusConnection& bus, const AccessibilityBusReader::Node& node, const char* interface,
                  const char* name) {
    const QDBusMessage answer = callOn(bus, node, "org.freedesktop.DBus.Properties", "Get",
                                       {QString::fromUtf8(interface), QString::fromUtf8(name)});
    // Get wraps the value in a variant; an error or an empty reply gives an invalid QVariant,
    // which toString() and toInt() read as empty and 0.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        return {};
    }
    return answer.arguments().front().value<QDBusVariant>().variant();
}

QVariant firstArgument(const QDBusMessage& answer) {
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
               ? answer.arguments().front()
               : QVariant();
}

} // namespace

std::optional<AccessibilityBusReader::Node> AccessibilityBusReader::application(std::int64_t pid) {
    const Node root{QStringLiteral("org.a11y.atspi.Registry"),
                    QStringLiteral("/org/a11y/atspi/accessible/root")};
    // Each child of the registry root is one application's root; its bus name is mapped to the
    // owning pid through the bus daemon, and names whose pid cannot be learned are skipped.
    for (const Node& application : children(root)) {
        const auto owner = bus_.interface()->servicePid(application.service);
        if (owner.isValid() && static_cast<std::int64_t>(owner.value()) == pid) {
            return application;
        }
    }
    return std::nullopt;
}

std::vector<AccessibilityBusReader::Node> AccessibilityBusReader::children(const Node& node) {
    return readNodes(firstArgument(callOn(bus_, node, accessibleInterface, "GetChildren")));
}

std::optional<AccessibilityBusReader::Node> AccessibilityBusReader::parent(const Node& node) {
    const QVariant value = property(bus_, node, accessibleInterface, "Parent");
    // Parent is a single (service, path) structure; when it cannot be read there is no parent.
    if (!value.canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    const auto argument = value.value<QDBusArgument>();
    QString service;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> service >> path;
    argument.endStructure();
    return Node{service, path.path()};
}

QString AccessibilityBusReader::roleName(const Node& node) {
    return firstArgument(callOn(bus_, node, accessibleInterface, "GetRoleName")).toString();
}

QString AccessibilityBusReader::name(const Node& node) {
    return property(bus_, node, accessibleInterface, "Name").toString();
}

QString AccessibilityBusReader::description(const Node& node) {
    return property(bus_, node, accessibleInterface, "Description").toString();
}

QString AccessibilityBusReader::text(const Node& node) {
    // Offsets 0 and -1 ask for the text from its start to its end.
    return firstArgument(callOn(bus_, node, "org.a11y.atspi.Text", "GetText", {0, -1})).toString();
}

bool AccessibilityBusReader::hasState(const Node& node, int state) {
    const QVariant value = firstArgument(callOn(bus_, node, accessibleInterface, "GetState"));
    if (!value.canConvert<QDBusArgument>()) {
        return false;
    }
    // The state set is a list of 32-bit words with state n at bit n % 32 of word n / 32, so state
    // 35 is bit 3 of word 1; a state beyond the list reads as unset.
    const auto words = qdbus_cast<QList<uint>>(value.value<QDBusArgument>());
    const auto word = static_cast<qsizetype>(state / 32);
    return word < words.size() && (words[word] & (1u << (state % 32))) != 0;
}

std::vector<AccessibilityBusReader::Node> AccessibilityBusReader::related(const Node& node, int relation) {
    std::vector<Node> found;
    const QVariant value = firstArgument(callOn(bus_, node, accessibleInterface, "GetRelationSet"));
    if (!value.canConvert<QDBusArgument>()) {
        return found;
    }
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    // Each relation is a (type, targets) structure; the targets of a non-matching entry are still
    // read so that the position reaches the next entry.
    while (!argument.atEnd()) {
        uint type = 0;
        argument.beginStructure();
        argument >> type;
        std::vector<Node> targets;
        readNodes(argument, targets);
        if (static_cast<int>(type) == relation) {
            found.insert(found.end(), targets.begin(), targets.end());
        }
        argument.endStructure();
    }
    argument.endArray();
    return found;
}

QStringList AccessibilityBusReader::actionNames(const Node& node) {
    QStringList names;
    // Each name takes its own call; without the Action interface the count reads 0 and the list is
    // empty.
    const int count = property(bus_, node, "org.a11y.atspi.Action", "NActions").toInt();
    for (int i = 0; i < count; ++i) {
        names << firstArgument(callOn(bus_, node, "org.a11y.atspi.Action", "GetName", {i})).toString();
    }
    return names;
}

bool AccessibilityBusReader::doAction(const Node& node, int index) {
    return firstArgument(callOn(bus_, node, "org.a11y.atspi.Action", "DoAction", {index})).toBool();
}

std::optional<AccessibilityBusReader::Node>
AccessibilityBusReader::find(const Node& root, const QString& role, const QString& name) {
    std::deque<std::pair<Node, int>> pending{{root, 0}};
    int visited = 0;
    // Breadth-first, with each node counted before it is tested: at most 2999 nodes are looked at
    // and no children are listed below depth 30, so a huge or cyclic tree still ends. The first
    // match in level order is returned.
    while (!pending.empty() && ++visited < 3000) {
        auto [node, depth] = pending.front();
        pending.pop_front();
        // this-> is needed because the parameter name hides the member function.
        if (roleName(node) == role && this->name(node) == name) {
            return node;
        }
        if (depth < 30) {
            for (const Node& child : children(node)) {
                pending.emplace_back(child, depth + 1);
            }
        }
    }
    return std::nullopt;
}

std::vector<AccessibilityBusReader::Node> AccessibilityBusReader::findAll(const Node& root,
                                                                          const QString& role) {
    std::vector<Node> found;
    std::deque<std::pair<Node, int>> pending{{root, 0}};
    int visited = 0;
    // Same bounds as find(), but every match is kept in level order, so on a large tree the result
    // may stop short.
    while (!pending.empty() && ++visited < 3000) {
        auto [node, depth] = pending.front();
        pending.pop_front();
        if (roleName(node) == role) {
            found.push_back(node);
        }
        if (depth < 30) {
            for (const Node& child : children(node)) {
                pending.emplace_back(child, depth + 1);
            }
        }
    }
    return found;
}

} // namespace TestSupport
