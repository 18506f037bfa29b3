#pragma once
// Reads a network from its files through OpenCV's DNN module, and refuses one whose file ends
// before the network's numbers do.

#include <opencv2/dnn.hpp>

#include <string>

namespace Quorvane::ML
{
	/// The network of `model` (and `architecture`, may be empty), readable files of bounded size;
	/// an empty network and `error` when it cannot be read or a file of it is cut short.
	cv::dnn::Net readNetworkFiles(const std::string& model, const std::string& architecture, std::string& error);
}
