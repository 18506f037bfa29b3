/*
 * Estimates the motion between consecutive frames of a 2D sequence as two-channel float images,
 * one fewer than the input frames. compute first checks the settings and every frame while
 * gathering one value range over the whole sequence, then converts the frames to 8-bit grey with
 * that range and runs Farnebäck's method pair by pair. The result is stored only after the last
 * pair, so a cancelled run leaves m_output as it was; takeOutput moves it out to the caller.
 */
#include "sdk/lib/processing/OpticalFlowAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>

namespace Quorvane
{
	namespace
	{
		constexpr const char* opticalFlowAlgorithmCategory = "OpticalFlowAlgorithm";

		/// The frame's true values scaled to 0 … 255 by the sequence's common range.
		cv::Mat toGray(const MemImage& frame, double low, double high)
		{
			cv::Mat gray(frame.height(), frame.width(), CV_8UC1);
			// One range for all frames gives equal values equal greys, which the flow needs
			// because it compares brightness between frames. With low -1000 and high 1550 the
			// scale is 0.1, so 250 becomes 125. A constant sequence gets scale 0 and turns black
			// instead of dividing by zero.
			const double scale = high > low ? 255.0 / (high - low) : 0.0;
			for (int y = 0; y < frame.height(); ++y)
			{
				auto* row = gray.ptr<unsigned char>(y);
				for (int x = 0; x < frame.width(); ++x)
					row[x] = cv::saturate_cast<unsigned char>((frame.valueAt(frame.index(x, y)) - low) * scale);
			}
			return gray;
		}
	}

	OpticalFlowAlgorithm::OpticalFlowAlgorithm(SharedImageSet* images)
		: m_images(images)
	{
	}

	OpticalFlowAlgorithm::~OpticalFlowAlgorithm() = default;

	bool OpticalFlowAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1 || data.getImages().size() != 1)
			return false;
		SharedImageSet* set = data.getImages().front();
		if (set->size() < 2 || !set->img(-1) || set->img(-1)->slices() > 1)
			return false;
		// A null `algorithm` only asks whether the data fits.
		if (algorithm)
			*algorithm = new OpticalFlowAlgorithm(set);
		return true;
	}

	void OpticalFlowAlgorithm::compute()
	{
		// Set up front, so that the checks below can simply return.
		setStatus(InvalidInput);
		if (!m_images || m_images->size() < 2)
			return;
		if (p_pyramidScale.value <= 0.0 || p_pyramidScale.value >= 1.0 || p_levels.value < 1 || p_windowSize.value < 3 ||
			p_iterations.value < 1 || (p_polyN.value != 5 && p_polyN.value != 7) || p_polySigma.value <= 0.0)
		{
			QV_LOG(Log::Error, opticalFlowAlgorithmCategory, "Invalid optical flow settings");
			return;
		}
		const MemImage* first = m_images->mem(0);
		if (!first)
			return;
		double low = 0.0, high = 0.0;
		bool haveRange = false;
		for (int f = 0; f < m_images->size(); ++f)
		{
			const MemImage* frame = m_images->mem(f);
			if (!frame || frame->slices() > 1 || frame->channels() != 1 || frame->width() != first->width() ||
				frame->height() != first->height())
			{
				QV_LOG(Log::Error, opticalFlowAlgorithmCategory, "The frames must be 2D single-channel images of one size");
				return;
			}
			const Eigen::Vector2d range = frame->range();
			low = haveRange ? std::min(low, range.x()) : range.x();
			high = haveRange ? std::max(high, range.y()) : range.y();
			haveRange = true;
		}

		Progress::Task task(progress(), m_images->size() - 1, "Computing optical flow");
		auto output = std::make_unique<SharedImageSet>();
		cv::Mat previous = toGray(*first, low, high);
		for (int f = 1; f < m_images->size(); ++f)
		{
			if (task.wasCanceled())
			{
				setStatus(AbortedByUser);
				return;
			}
			// The first pass found every frame present and of one size, so the pointer needs no
			// check here.
			const MemImage& frame = *m_images->mem(f);
			cv::Mat current = toGray(frame, low, high);
			cv::Mat flow;
			const cv::Mat& from = p_computeReversed.value ? current : previous;
			const cv::Mat& to = p_computeReversed.value ? previous : current;
			cv::calcOpticalFlowFarneback(from, to, flow, p_pyramidScale.value, p_levels.value, p_windowSize.value,
										 p_iterations.value, p_polyN.value, p_polySigma.value, 0);
			const Eigen::Vector3d spacing = frame.descriptor().spacing;
			auto field = std::make_unique<TypedImage<float>>(Eigen::Vector3i(frame.width(), frame.height(), 1), 2);
			for (int y = 0; y < frame.height(); ++y)
			{
				const auto* row = flow.ptr<cv::Vec2f>(y);
				for (int x = 0; x < frame.width(); ++x)
				{
					// The flow is in pixels: a step of (2, -1) at spacing (0.5, 0.25) is stored as
					// (1.0, -0.25).
					field->at(x, y, 0, 0) = float(row[x][0] * spacing.x());
					field->at(x, y, 0, 1) = float(row[x][1] * spacing.y());
				}
			}
			auto shared = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(field)));
			shared->setSpacing(spacing, frame.descriptor().isMetric);
			shared->setMatrix(m_images->matrix(f));
			output->add(shared);
			// Moved only once the flow is done, since `from` and `to` refer to these two images;
			// each frame is thus converted to grey once.
			previous = std::move(current);
			task.incrementStep();
		}
		m_output = std::move(output);
		setStatus(Success);
	}

	OwningDataList OpticalFlowAlgorithm::takeOutput()
	{
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}
}
