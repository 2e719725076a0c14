#pragma once

// The playback request's codes as the page sends them, and the playback page's panes: shared by the files that
// define the playback requests of CPluginManage.
namespace PlaybackCodes {

enum PlaybackSubType {
    SUB_LOCAL_FILE = 33,
    SUB_START = 34,
    SUB_STOP = 35,
    SUB_PAGE_MODE = 36,
    SUB_DOWNLOAD = 39,
    SUB_CONTROL = 40,
    SUB_SNAPSHOT = 41,
    SUB_SOUND = 42,
    SUB_ZOOM = 43,
    SUB_RECORD = 44,
    SUB_STATUS = 45,
    SUB_DOWNLOAD_STOP = 46,
};

// The playback page's modes, as the page-mode request gives them.
enum PageMode { PAGE_MODE_LOCAL = 0, PAGE_MODE_FILE_LIST = 1, PAGE_MODE_BY_TIME = 2 };

constexpr int kPaneCount = 4;
// The window timer's and the file list's buffer watch's period.
constexpr int kTimerMs = 1000;

inline bool IsPane(int nPane) { return nPane >= 0 && nPane < kPaneCount; }

} // namespace PlaybackCodes
