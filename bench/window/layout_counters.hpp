#pragma once
// Layout counters by widget type, for a profile of the frames' layout without GTK's symbols: every
// widget class found under a widget (and its ancestors up to GtkWidget) and every layout manager's
// class there has its measure and allocate wrapped, which count calls and the time spent in them
// (less that of the widgets they measure or allocate in turn: a widget's own time holds GTK's work
// around its children's calls), and its css_changed wrapped, which counts restyled widgets. Each
// GtkStack counts apart, named by the page it shows.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kestovar::bench {

class LayoutCounters {
 public:
  /// Wraps the classes of every widget at or below `top` not wrapped yet.
  static void wrapUnder(GtkWidget* top) {
    std::vector<GtkWidget*> stack{top};
    while (!stack.empty()) {
      auto* widget = stack.back();
      stack.pop_back();
      for (GType type = G_OBJECT_TYPE(widget); type && type != G_TYPE_INITIALLY_UNOWNED; type = g_type_parent(type))
        wrap(type);
      if (auto* manager = gtk_widget_get_layout_manager(widget)) wrapManager(G_OBJECT_TYPE(manager));
      for (auto* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        stack.push_back(child);
    }
  }
  static void reset() { totals().clear(); }
  /// Counts each GtkStack apart, by the page it shows (GTK measures every page of a homogeneous
  /// stack).
  static std::string keyOf(GtkWidget* widget) {
    std::string key = G_OBJECT_TYPE_NAME(widget);
    const char* name = gtk_widget_get_name(widget);
    if (name && key != name) key += std::string(" #") + name;
    if (GTK_IS_STACK(widget)) {
      if (const char* page = gtk_stack_get_visible_child_name(GTK_STACK(widget)))
        key += std::string(" showing ") + page;
      char at[32];
      std::snprintf(at, sizeof at, " %p", static_cast<void*>(widget));
      key += at;
    }
    return key;
  }
  /// The types with the most time, `frames` frames counted.
  static void print(long frames, std::size_t top = 20) {
    std::vector<std::pair<std::string, Totals>> rows(totals().begin(), totals().end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return a.second.measureNs + a.second.allocateNs > b.second.measureNs + b.second.allocateNs;
    });
    const double per = frames > 0 ? static_cast<double>(frames) : 1.0;
    std::printf("  layout by widget type, a frame (%ld frames): measure calls/ms, allocate calls/ms, restyled\n",
                frames);
    for (std::size_t i = 0; i < rows.size() && i < top; ++i) {
      const auto& [name, t] = rows[i];
      std::printf("  %-34s %7.1f %6.2f ms  %7.1f %6.2f ms  %7.1f\n", name.c_str(), t.measures / per,
                  t.measureNs / per / 1e6, t.allocates / per, t.allocateNs / per / 1e6, t.restyled / per);
    }
    std::vector<std::pair<std::string, Totals>> styled(totals().begin(), totals().end());
    std::sort(styled.begin(), styled.end(),
              [](const auto& a, const auto& b) { return a.second.restyled > b.second.restyled; });
    std::printf("  restyled most:");
    for (std::size_t i = 0; i < styled.size() && i < 10; ++i)
      std::printf(" %s %.1f;", styled[i].first.c_str(), styled[i].second.restyled / per);
    std::printf("\n");
  }

 private:
  using Measure = void (*)(GtkWidget*, GtkOrientation, int, int*, int*, int*, int*);
  using Allocate = void (*)(GtkWidget*, int, int, int);
  using CssChanged = void (*)(GtkWidget*, GtkCssStyleChange*);
  struct Original {
    Measure measure = nullptr;
    Allocate allocate = nullptr;
    CssChanged cssChanged = nullptr;
  };
  struct Totals {
    long measures = 0, allocates = 0, restyled = 0;
    double measureNs = 0, allocateNs = 0;
  };
  struct Entry {
    GtkWidget* widget;
    GType level;
    std::chrono::steady_clock::time_point began;
    double childNs = 0;
  };
  static std::map<GType, Original>& originals() {
    static std::map<GType, Original> map;
    return map;
  }
  static std::map<std::string, Totals>& totals() {
    static std::map<std::string, Totals> map;
    return map;
  }
  static std::vector<Entry>& stack() {
    static std::vector<Entry> entries;
    return entries;
  }

  static void wrap(GType type) {
    if (originals().count(type)) return;
    auto* klass = GTK_WIDGET_CLASS(g_type_class_ref(type));
    Original o{klass->measure, klass->size_allocate, klass->css_changed};
    // A class made after its parent was wrapped copied the parent's wrappers: it runs the
    // parent's functions.
    const GType parent = g_type_parent(type);
    if (o.measure == &measured) o.measure = originals()[parent].measure;
    if (o.allocate == &allocated) o.allocate = originals()[parent].allocate;
    if (o.cssChanged == &cssChanged) o.cssChanged = originals()[parent].cssChanged;
    originals()[type] = o;
    if (o.measure) klass->measure = &measured;
    if (o.allocate) klass->size_allocate = &allocated;
    if (o.cssChanged) klass->css_changed = &cssChanged;
  }
  // The class whose function this call runs: the widget's own, or for a call from inside that of
  // the same widget (a chain up to the parent class), the nearest ancestor with another function.
  // The nearest class at or above `type` that was wrapped (a class made later copied its wrappers).
  static GType wrapped(GType type) {
    while (type && !originals().count(type)) type = g_type_parent(type);
    return type;
  }
  template <class F>
  static GType levelFor(GtkWidget* widget, F Original::*field) {
    GType level = wrapped(G_OBJECT_TYPE(widget));
    for (auto it = stack().rbegin(); it != stack().rend(); ++it) {
      if (it->widget != widget) break;
      level = it->level;
      const auto own = originals()[level].*field;
      GType up = wrapped(g_type_parent(level));
      while (up && originals()[up].*field == own) up = wrapped(g_type_parent(up));
      return up;
    }
    return level;
  }
  template <class Call>
  static void timed(GtkWidget* widget, GType level, bool measure, Call call) {
    const bool chainUp = !stack().empty() && stack().back().widget == widget;
    stack().push_back({widget, level, std::chrono::steady_clock::now()});
    call();
    auto entry = stack().back();
    stack().pop_back();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - entry.began).count();
    if (chainUp) return;  // counted with the call it chains up from
    if (!stack().empty()) stack().back().childNs += ns;
    auto& t = totals()[keyOf(widget)];
    (measure ? t.measures : t.allocates) += 1;
    (measure ? t.measureNs : t.allocateNs) += ns - entry.childNs;
  }
  static void measured(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum, int* natural,
                       int* minimumBaseline, int* naturalBaseline) {
    const GType level = levelFor(widget, &Original::measure);
    auto f = originals()[level].measure;
    timed(widget, level, true,
          [&] { f(widget, orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline); });
  }
  static void allocated(GtkWidget* widget, int width, int height, int baseline) {
    const GType level = levelFor(widget, &Original::allocate);
    auto f = originals()[level].allocate;
    timed(widget, level, false, [&] { f(widget, width, height, baseline); });
  }
  using ManagerMeasure = void (*)(GtkLayoutManager*, GtkWidget*, GtkOrientation, int, int*, int*, int*, int*);
  using ManagerAllocate = void (*)(GtkLayoutManager*, GtkWidget*, int, int, int);
  struct ManagerOriginal {
    ManagerMeasure measure = nullptr;
    ManagerAllocate allocate = nullptr;
  };
  static std::map<GType, ManagerOriginal>& managers() {
    static std::map<GType, ManagerOriginal> map;
    return map;
  }
  static void wrapManager(GType type) {
    if (managers().count(type)) return;
    auto* klass = GTK_LAYOUT_MANAGER_CLASS(g_type_class_ref(type));
    ManagerOriginal o{klass->measure, klass->allocate};
    GType up = g_type_parent(type);
    while (up && !managers().count(up)) up = g_type_parent(up);
    if (o.measure == &managerMeasured) o.measure = managers()[up].measure;
    if (o.allocate == &managerAllocated) o.allocate = managers()[up].allocate;
    managers()[type] = o;
    if (o.measure) klass->measure = &managerMeasured;
    if (o.allocate) klass->allocate = &managerAllocated;
  }
  static ManagerOriginal managerOf(GtkLayoutManager* manager) {
    GType type = G_OBJECT_TYPE(manager);
    while (type && !managers().count(type)) type = g_type_parent(type);
    return managers()[type];
  }
  static void managerMeasured(GtkLayoutManager* manager, GtkWidget* widget, GtkOrientation orientation, int forSize,
                              int* minimum, int* natural, int* minimumBaseline, int* naturalBaseline) {
    auto f = managerOf(manager).measure;
    timed(widget, wrapped(G_OBJECT_TYPE(widget)), true,
          [&] { f(manager, widget, orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline); });
  }
  static void managerAllocated(GtkLayoutManager* manager, GtkWidget* widget, int width, int height, int baseline) {
    auto f = managerOf(manager).allocate;
    timed(widget, wrapped(G_OBJECT_TYPE(widget)), false, [&] { f(manager, widget, width, height, baseline); });
  }
  static void cssChanged(GtkWidget* widget, GtkCssStyleChange* change) {
    const GType level = levelFor(widget, &Original::cssChanged);
    auto f = originals()[level].cssChanged;
    const bool chainUp = !stack().empty() && stack().back().widget == widget;
    if (!chainUp) totals()[G_OBJECT_TYPE_NAME(widget)].restyled += 1;
    stack().push_back({widget, level, std::chrono::steady_clock::now()});
    f(widget, change);
    stack().pop_back();
  }
};

}  // namespace kestovar::bench
