/*
 * Turns hard label borders into ones that follow the image, slice by slice. compute() pairs image
 * frames with label frames and has refusalFor() check all pairs before refineFrame() touches the
 * first one. refineFrame() solves one matte per label value and keeps a running best matte and
 * best label for each pixel. The result goes either back into the label frames or into two new
 * sets, which become members only once all frames have succeeded. takeOutput() then hands those
 * sets to the caller.
 */
#include "sdk/lib/processing/ImageMattingAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/data/OwningDataList.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/FiniteValues.h"

#include <opencv2/core.hpp>
#include <opencv2/alphamat.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace Quorvane
{
	namespace
	{
		constexpr const char* imageMattingCategory = "ImageMattingAlgorithm";
	}

	ImageMattingAlgorithm::ImageMattingAlgorithm(SharedImageSet* image, SharedImageSet* labels)
		: m_image(image)
		, m_labels(labels)
	{
		// Zero is a meaningful setting for three of these: working size 0 keeps the full slice,
		// patch size 0 still leaves a band of one pixel on each side, and 0 iterations skips the
		// guided filter.
		p_workingSize.setRange(0, 999);
		p_patchSize.setRange(0, 1000);
		p_smoothness.setRange(0.001, 9.99);
		p_iterations.setRange(0, 999);
	}

	ImageMattingAlgorithm::~ImageMattingAlgorithm() = default;

	// Accepts the two sets in either order. A null algorithm pointer only asks whether the data
	// fits; otherwise the caller receives a new object that keeps pointers to both sets.
	bool ImageMattingAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		if (sets.size() != 2 || data.size() != 2)
			return false;
		// If the first set is a label map, the second is taken as the image. Two label maps
		// therefore leave a label map in the image role, which the next test refuses, as it does
		// two plain images.
		SharedImageSet* image = sets[0]->modality() == Data::LABEL ? sets[1] : sets[0];
		SharedImageSet* labels = image == sets[0] ? sets[1] : sets[0];
		if (labels->modality() != Data::LABEL || image->modality() == Data::LABEL || image->empty() ||
			(labels->size() != image->size() && labels->size() != 1))
			return false;
		if (algorithm)
			*algorithm = new ImageMattingAlgorithm(image, labels);
		return true;
	}

	void ImageMattingAlgorithm::setParameters(int workingSize, int patchSize, float smoothness, int iterations)
	{
		p_workingSize.setValue(std::max(0, workingSize));
		p_patchSize.setValue(std::max(0, patchSize));
		p_smoothness.setValue(std::max(1e-6, double(smoothness)));
		p_iterations.setValue(std::max(0, iterations));
	}

	void ImageMattingAlgorithm::compute()
	{
		// Results of an earlier run are dropped first, so a run that ends early leaves nothing for
		// takeOutput() to hand out.
		m_alpha.reset();
		m_refined.reset();
		if (!m_image || !m_labels || m_image->empty() || m_labels->empty())
		{
			setStatus(IncompleteInput);
			return;
		}
		// (image frame, label frame) pairs to refine.
		std::vector<std::pair<int, int>> frames;
		// Equal counts are tested first, so one image frame with one label frame gives (0, 0).
		// Counts that fit neither case leave the list empty, which refusalFor() reports as a
		// misfit.
		if (m_labels->size() == m_image->size())
			for (int f = 0; f < m_image->size(); ++f)
				frames.emplace_back(f, f);
		else if (m_labels->size() == 1)
			frames.emplace_back(m_image->focusedIndex(), 0);
		if (const std::string refusal = refusalFor(frames); !refusal.empty())
		{
			QV_LOG(Log::Error, imageMattingCategory, refusal);
			setStatus(InvalidInput);
			return;
		}
		// Null pointers tell refineFrame() to write into the label frames. Both sets exist or
		// neither does, so later code tests just one of them.
		auto alpha = p_inPlace.value ? nullptr : std::make_unique<SharedImageSet>();
		auto refined = p_inPlace.value ? nullptr : std::make_unique<SharedImageSet>();
		bool ok = true;
		int slices = 0;
		for (const auto& frame : frames)
			slices += m_image->mem(frame.first)->slices();
		Progress::Task task(progress(), slices, "Computing...");
		// OpenCV reports failures by throwing. New sets that are only partly filled are still
		// local here and are destroyed on return, so they don't reach the members.
		try
		{
			for (size_t i = 0; i < frames.size() && ok; ++i)
				ok = refineFrame(frames[i].first, frames[i].second, alpha.get(), refined.get(), task);
		}
		catch (const cv::Exception& e)
		{
			QV_LOG(Log::Error, imageMattingCategory, std::string("Image matting failed: ") + e.what());
			setStatus(Error);
			return;
		}
		if (!ok)
		{
			QV_LOG(Log::Error, imageMattingCategory, "The label map does not fit the image");
			setStatus(InvalidInput);
			return;
		}
		if (alpha)
		{
			alpha->setName("Alpha");
			m_alpha = std::move(alpha);
			refined->setName("Labels");
			refined->setModality(Data::LABEL);
			m_refined = std::move(refined);
		}
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}

	std::string ImageMattingAlgorithm::refusalFor(const std::vector<std::pair<int, int>>& frames) const
	{
		// Checked before any frame is refined, so that a refusal leaves the label map as it was.
		if (frames.empty())
			return "The label map does not fit the image";
		// One table serves all pairs, so the foreground and background tests apply to the frames
		// together: a frame filled with label 3 passes if another frame holds a 0.
		std::array<bool, 256> present{};
		for (const auto& [imageFrame, labelFrame] : frames)
		{
			const SharedImage* imageShared = m_image->get(imageFrame);
			const SharedImage* labelShared = m_labels->get(labelFrame);
			const MemImage* image = imageShared ? imageShared->mem() : nullptr;
			// The cast gives null for another element type. That is reported after the grid check,
			// so a frame wrong in both ways is refused for its grid.
			const auto* labels = labelShared ? dynamic_cast<const TypedImage<std::uint8_t>*>(labelShared->mem()) : nullptr;
			if (!image || !labelShared)
				return "The label map does not fit the image";
			// The labels are taken voxel for voxel: the label frame must lie on the image frame's grid.
			if (const std::string why = gridMismatch(*imageShared, *labelShared); !why.empty())
				return "The label frame " + std::to_string(labelFrame) + " does not lie on the grid of image frame " +
					   std::to_string(imageFrame) + ": " + why;
			if (!labels || labels->channels() != 1)
				return "The label frame " + std::to_string(labelFrame) +
					   " does not hold one unsigned 8-bit label per voxel, which matting needs";
			if (!hasFiniteVoxel(*image))
				return std::string("The image cannot be matted: ") + kNoFiniteVoxelMessage;
			const std::uint8_t* values = labels->pointer();
			for (std::size_t i = 0, n = labels->elementCount(); i < n; ++i)
				present[values[i]] = true;
		}
		// A label's trimap needs voxels of that label and voxels of any other value.
		const auto firstLabel = std::find(present.begin() + 1, present.end(), true);
		// The search began at value 1, so reaching the end means that 0 is the only value present.
		if (firstLabel == present.end())
			return "The label map has no foreground (no labelled voxel), so no trimap can be made";
		// At least one label is present here, so a count of one means it fills every voxel. Values
		// {0, 3} pass, and so do {3, 5}, where each label is the other's outside.
		if (std::count(present.begin(), present.end(), true) == 1)
			return "The label map has no background (every voxel has label " + std::to_string(firstLabel - present.begin()) +
				   "), so no trimap can be made";
		return {};
	}

	// Refines all slices of one frame. Null output sets mean in place; otherwise one frame is
	// appended to each set. False is returned before anything is written.
	bool ImageMattingAlgorithm::refineFrame(int imageFrame, int labelFrame, SharedImageSet* alpha, SharedImageSet* refined,
											Progress::Task& task)
	{
		const MemImage* image = m_image->mem(imageFrame);
		SharedImage* labelShared = m_labels->get(labelFrame);
		auto* labels = labelShared ? dynamic_cast<TypedImage<std::uint8_t>*>(labelShared->mem()) : nullptr;
		if (!image || !labels || labels->dimensions() != image->dimensions() || labels->channels() != 1)
			return false;
		const ImageDescriptor d = image->descriptor();
		const int w = d.width, h = d.height;

		// The intensities as the guide sees them: the frame's finite range mapped to [0, 1], first
		// channel. An infinite voxel would otherwise squeeze every other one onto one grey; it is
		// clamped to the range's end instead, and NaN to its start.
		const Eigen::Vector2d finite = ImageProcessing::finiteValueRange(*image, 0);
		const double low = finite[0], high = finite[1];
		// A constant frame has no range; the span of 1 avoids a division by zero and makes its
		// guide 0 throughout.
		const double span = high > low ? high - low : 1.0;
		const auto guideValue = [&](double v) {
			const double t = (v - low) / span;
			// With a range of 100 to 300, a value of 150 becomes 0.25. Both comparisons fail for
			// NaN, which therefore ends at 0; std::clamp would let it through.
			return float(t > 1.0 ? 1.0 : t >= 0.0 ? t : 0.0);
		};

		std::array<bool, 256> present{};
		const std::uint8_t* values = labels->pointer();
		// Collected over the whole frame to skip unused values. A label missing from a particular
		// slice is still visited there, gives an empty mask and so a matte of 0.
		for (std::size_t i = 0, n = labels->elementCount(); i < n; ++i)
			present[values[i]] = true;

		const double eps = p_smoothness.value;
		const int iterations = p_iterations.value;
		const int smoothingRadius = 2;

		std::unique_ptr<TypedImage<float>> alphaImage;
		std::unique_ptr<TypedImage<std::uint8_t>> refinedImage;
		if (alpha)
		{
			refinedImage = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(w, h, d.slices));
			refinedImage->setSpacing(d.spacing, true);
			alphaImage = std::make_unique<TypedImage<float>>(Eigen::Vector3i(w, h, d.slices));
			alphaImage->setSpacing(d.spacing, true);
		}

		const int longer = std::max(w, h);
		// The slice is only ever reduced. A 512 x 256 slice with working size 100 gets scale 0.195
		// and becomes 100 x 50.
		const double scale = p_workingSize.value > 0 && p_workingSize.value < longer ? double(p_workingSize.value) / longer : 1.0;
		const cv::Size small(std::max(1, int(std::lround(w * scale))), std::max(1, int(std::lround(h * scale))));
		// Half the band on each side of a border, in working pixels.
		const int band = std::max(1, int(std::lround(0.5 * p_patchSize.value * scale)));
		const cv::Mat bandKernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * band + 1, 2 * band + 1));

		for (int z = 0; z < d.slices; ++z)
		{
			cv::Mat guide(h, w, CV_32F);
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					guide.at<float>(y, x) = guideValue(image->value(x, y, z));
			cv::Mat guideSmall = guide;
			if (scale < 1.0)
				cv::resize(guide, guideSmall, small, 0, 0, cv::INTER_AREA);
			cv::Mat colour;
			// The matting takes an 8-bit colour image, so the grey value is repeated in three
			// channels. The float guide is kept for the filter.
			guideSmall.convertTo(colour, CV_8U, 255.0);
			cv::cvtColor(colour, colour, cv::COLOR_GRAY2BGR);

			// Starting at 0 with a strict comparison below means that a pixel whose mattes are all
			// 0 keeps label 0.
			cv::Mat best(h, w, CV_32F, cv::Scalar(0.0f));
			cv::Mat bestLabel(h, w, CV_8U, cv::Scalar(0));
			// This header shares the label frame's memory, so writing to it changes the frame.
			cv::Mat slice(h, w, CV_8U, labels->pointer() + std::size_t(w) * h * z);
			for (int v = 1; v < 256; ++v)
			{
				if (!present[v])
					continue;
				cv::Mat indicator;
				cv::compare(slice, cv::Scalar(v), indicator, cv::CMP_EQ);
				if (scale < 1.0)
				{
					cv::resize(indicator, indicator, small, 0, 0, cv::INTER_AREA);
					// Area averaging turns the mask into coverage, and this makes it binary again.
					// Three of four pixels covered gives about 191 and stays inside; one of four
					// gives about 64 and drops out.
					cv::threshold(indicator, indicator, 127, 255, cv::THRESH_BINARY);
				}
				// The trimap: sure inside, sure outside, and the band between them to be solved.
				cv::Mat inside, outside;
				cv::erode(indicator, inside, bandKernel);
				// This holds the grown label; its zeros are the sure background.
				cv::dilate(indicator, outside, bandKernel);
				cv::Mat trimap(small, CV_8U, cv::Scalar(128));
				trimap.setTo(cv::Scalar(0), outside == 0);
				trimap.setTo(cv::Scalar(255), inside);
				cv::Mat matte;
				// Matting needs known pixels of both kinds. A line three pixels wide within the
				// slice vanishes under a 5 x 5 erosion, for example, and then keeps its hard mask
				// as the matte.
				if (cv::countNonZero(inside) == 0 || cv::countNonZero(outside == 0) == 0)
					indicator.copyTo(matte);
				else
					cv::alphamat::infoFlow(colour, trimap, matte);
				matte.convertTo(matte, CV_32F, 1.0 / 255.0);
				if (scale < 1.0)
					cv::resize(matte, matte, guide.size(), 0, 0, cv::INTER_LINEAR);
				// Smoothing guided by the full-size image puts fine edges back after a reduced working size.
				for (int i = 0; i < iterations; ++i)
					cv::ximgproc::guidedFilter(guide, matte, matte, smoothingRadius, eps);
				// Labels come in ascending order, so on a tie the smaller one stays: 0.6 for label
				// 2 is not replaced by 0.6 for label 5. The mask is evaluated before the best
				// matte changes, so both updates use the same pixels.
				const cv::Mat larger = matte > best;
				matte.copyTo(best, larger);
				bestLabel.setTo(cv::Scalar(v), larger);
			}
			// Stored before weak labels are cleared, so the alpha image also keeps mattes below
			// one half. The clamp removes any overshoot of the filter.
			if (alphaImage)
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
						alphaImage->at(x, y, z) = std::clamp(best.at<float>(y, x), 0.0f, 1.0f);
			// A voxel keeps a label only where that label's matte is at least one half.
			bestLabel.setTo(cv::Scalar(0), best < 0.5f);
			// Size and type match, so copyTo fills the existing memory. Writing waits until the
			// label loop is over because each mask is made from the original labels.
			if (refinedImage)
				bestLabel.copyTo(cv::Mat(h, w, CV_8U, refinedImage->pointer() + std::size_t(w) * h * z));
			else
				bestLabel.copyTo(slice);
			task.incrementStep();
		}
		if (alphaImage)
		{
			alpha->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(alphaImage))), m_image->matrix(imageFrame));
			refined->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(refinedImage))), m_image->matrix(imageFrame));
		}
		else
			labelShared->setDirtyMem();
		return true;
	}

	// Moves the sets out, refined labels first, so a second call returns an empty list, as does a
	// call after an in-place run.
	OwningDataList ImageMattingAlgorithm::takeOutput()
	{
		OwningDataList out;
		if (m_refined)
			out.add(std::move(m_refined));
		if (m_alpha)
			out.add(std::move(m_alpha));
		return out;
	}
}
