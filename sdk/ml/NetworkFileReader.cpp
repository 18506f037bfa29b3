#include "sdk/ml/NetworkFileReader.h"

#include "sdk/core/Filesystem.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		/// Bytes put after a Darknet weights file: a reader that takes any of them took more
		/// numbers than the file holds.
		constexpr size_t kTailBytes = 64;

		std::optional<std::vector<uchar>> bytesOf(const std::string& path, std::string& error)
		{
			std::string content;
			if (!Filesystem::File(path).readAll(content, size_t(std::filesystem::file_size(path)), error))
				return std::nullopt;
			return std::vector<uchar>(content.begin(), content.end());
		}

		/// Whether the two networks hold the same numbers, bit for bit, layer by layer.
		bool sameParameters(cv::dnn::Net& a, cv::dnn::Net& b)
		{
			const std::vector<cv::String> names = a.getLayerNames();
			if (names != b.getLayerNames())
				return false;
			for (const cv::String& name : names)
			{
				const std::vector<cv::Mat>& first = a.getLayer(name)->blobs;
				const std::vector<cv::Mat>& second = b.getLayer(name)->blobs;
				if (first.size() != second.size())
					return false;
				for (size_t i = 0; i < first.size(); ++i)
				{
					const cv::Mat x = first[i].isContinuous() ? first[i] : first[i].clone();
					const cv::Mat y = second[i].isContinuous() ? second[i] : second[i].clone();
					if (x.type() != y.type() || x.total() != y.total() ||
						std::memcmp(x.data, y.data, x.total() * x.elemSize()) != 0)
						return false;
				}
			}
			return true;
		}

		/// A Darknet network: its weights are bare numbers after a short header, with no count of
		/// their own, and its reader takes a file cut short as whole. It is read twice, the weights
		/// followed by a tail of zero bytes and then of 0xff bytes: a network that reads into the
		/// tail differs between the two.
		cv::dnn::Net readDarknet(const std::string& architecture, const std::string& weights, std::string& error)
		{
			const std::optional<std::vector<uchar>> text = bytesOf(architecture, error);
			if (!text)
				return {};
			std::optional<std::vector<uchar>> numbers = bytesOf(weights, error);
			if (!numbers)
				return {};
			const size_t size = numbers->size();
			numbers->resize(size + kTailBytes, 0x00);
			cv::dnn::Net network = cv::dnn::readNetFromDarknet(*text, *numbers);
			std::fill(numbers->begin() + std::ptrdiff_t(size), numbers->end(), 0xff);
			cv::dnn::Net probe = cv::dnn::readNetFromDarknet(*text, *numbers);
			if (!sameParameters(network, probe))
			{
				error = "The model file '" + weights + "' is cut short: it holds " + std::to_string(size) +
						" bytes, fewer than the network of '" + architecture + "' needs";
				return {};
			}
			return network;
		}

		bool hasExtension(const std::string& path, const char* extension)
		{
			return std::filesystem::path(path).extension() == extension;
		}
	}

	cv::dnn::Net readNetworkFiles(const std::string& model, const std::string& architecture, std::string& error)
	{
		try
		{
			// Darknet's files are known by their names, either way round.
			if (hasExtension(model, ".weights") && hasExtension(architecture, ".cfg"))
				return readDarknet(architecture, model, error);
			if (hasExtension(model, ".cfg") && hasExtension(architecture, ".weights"))
				return readDarknet(model, architecture, error);
			return cv::dnn::readNet(model, architecture);
		}
		catch (const std::exception& e)
		{
			error = "Cannot read the model '" + model + "': " + e.what();
			return {};
		}
	}
}
