// OpenCV writes its own log lines ("[ERROR:0@…] …") straight to the standard streams, beside the
// platform's log. Whatever goes wrong in an OpenCV call also reaches the caller as an exception,
// which the caller reports through the platform's log once, so OpenCV's own lines are turned off
// when the library is loaded (every program that can call OpenCV links it). A user who sets
// OPENCV_LOG_LEVEL keeps the level chosen.

#include <opencv2/core/utils/logger.hpp>

#include <cstdlib>

namespace
{
	[[maybe_unused]] const bool openCvLogSilenced = []
	{
		if (!std::getenv("OPENCV_LOG_LEVEL"))
			cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
		return true;
	}();
}
