#pragma once

#include <QDBusConnection>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace TestSupport {

// An application's accessible objects as a screen reader reads them: straight from the
// accessibility bus (AT-SPI over D-Bus), with the states, descriptions and relations the
// platform layer does not read. Every call waits at most a few seconds for its answer.
class AccessibilityBusReader {
public:
    struct Node {
        QString service;
        QString path;
        bool operator==(const Node&) const = default;
    };

    AccessibilityBusReader();
    ~AccessibilityBusReader();
    AccessibilityBusReader(const AccessibilityBusReader&) = delete;
    AccessibilityBusReader& operator=(const AccessibilityBusReader&) = delete;

    bool connected() const;
    // The application object of the process; none when it is not on the bus (yet).
    std::optional<Node> application(std::int64_t pid);

    std::vector<Node> children(const Node& node);
    std::optional<Node> parent(const Node& node);
    QString roleName(const Node& node);
    QString name(const Node& node);
    QString description(const Node& node);
    // The whole text of an object with the Text interface.
    QString text(const Node& node);
    bool hasState(const Node& node, int state);
    // The objects related to node by the relation (AtspiRelationType).
    std::vector<Node> related(const Node& node, int relation);
    // The names of the object's actions, in order; the first is what a screen reader does.
    QStringList actionNames(const Node& node);
    bool doAction(const Node& node, int index = 0);

    // Breadth first below root: the first object with this role and name; none when absent.
    std::optional<Node> find(const Node& root, const QString& role, const QString& name);
    // Every object below root with this role.
    std::vector<Node> findAll(const Node& root, const QString& role);

    // AtspiStateType and AtspiRelationType values.
    static constexpr int stateFocused = 12;
    static constexpr int stateSelected = 23;
    static constexpr int stateShowing = 25;
    static constexpr int relationLabelledBy = 2;

private:
    QDBusConnection bus_;
};

} // namespace TestSupport
