// Forward declarations of the window's classes and of the engines it holds.
#pragma once

namespace tarvelin {

class App;
struct AppOptions;
struct TaskContext;
class TextFeed;
class UiPoster;
class GeoIPEngine;
class WhoisEngine;
class AnalysisEngine;

}  // namespace tarvelin
