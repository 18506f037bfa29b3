/*
 * Warps one label frame through the displacement fields of an image sequence. compute() runs the
 * optical flow, checks that every field fits the label frame, and then builds the output one field
 * at a time. With accumulated motion, the source is always the reference and the tracked positions
 * carry the state from step to step. Frame to frame, the positions stay on the pixel grid and the
 * source is the previous result. The flow settings pass through a temporary OpticalFlowAlgorithm
 * whenever they are read or written.
 */
#include "labelmap/LabelMapPropagationAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/OpticalFlowAlgorithm.h"

#include <cmath>

namespace Quorvane
{
	namespace
	{
		constexpr const char* labelMapPropagationAlgorithmCategory = "Seg.LabelMapPropagationAlgorithm";
		constexpr const char* flowBlock = "Optical Flow";

		/// Channels 0 and 1 of `field` at (px, py), bilinear, the position clamped to the field;
		/// neighbours of weight 0 are not read.
		Eigen::Vector2d sampleBilinear(const TypedImage<float>& field, double px, double py)
		{
			const int w = field.width();
			const int h = field.height();
			// Clamping also bounds the neighbours: for w = 4, px = 3.7 becomes 3.0, so x0 = 3 and
			// fx = 0, and column 4 gets weight 0 and is skipped.
			px = std::clamp(px, 0.0, double(w - 1));
			py = std::clamp(py, 0.0, double(h - 1));
			const int x0 = int(std::floor(px));
			const int y0 = int(std::floor(py));
			const double fx = px - x0;
			const double fy = py - y0;
			Eigen::Vector2d sum = Eigen::Vector2d::Zero();
			// The weights follow the order of xs and ys. At px = 2.25, py = 5 they are 0.75, 0,
			// 0.25, 0, so just columns 2 and 3 of row 5 count.
			const double weights[4] = {(1 - fx) * (1 - fy), (1 - fx) * fy, fx * (1 - fy), fx * fy};
			const int xs[4] = {x0, x0, x0 + 1, x0 + 1};
			const int ys[4] = {y0, y0 + 1, y0, y0 + 1};
			for (int k = 0; k < 4; ++k)
				if (weights[k] != 0.0)
					sum += weights[k] * Eigen::Vector2d(field.at(xs[k], ys[k], 0, 0), field.at(xs[k], ys[k], 0, 1));
			return sum;
		}
	}

	LabelMapPropagationAlgorithm::LabelMapPropagationAlgorithm(SharedImageSet* images, SharedImageSet* labels)
		: m_images(images)
		, m_labels(labels)
	{
		configureDefaults();
	}

	// Defined here because unique_ptr needs the complete SharedImageSet to delete it, and the
	// header only forward declares that type.
	LabelMapPropagationAlgorithm::~LabelMapPropagationAlgorithm() = default;

	bool LabelMapPropagationAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		// The order matters: the image sequence comes first and the label frame second.
		if (data.size() != 2 || data.getImages().size() != 2)
			return false;
		auto* images = dynamic_cast<SharedImageSet*>(data.get(0));
		auto* labels = dynamic_cast<SharedImageSet*>(data.get(1));
		if (!images || !labels || images->size() < 2 || labels->size() != 1)
			return false;
		const Image* image = images->img(-1);
		const Image* label = labels->img(-1);
		if (!image || !label || image->slices() > 1 || image->height() < 2 || image->type() != PixelType::UByte ||
			label->type() != PixelType::UByte || label->descriptor().dimensions() != image->descriptor().dimensions())
			return false;
		// A null `algorithm` turns the call into a pure compatibility test; otherwise the caller
		// receives the new object.
		if (algorithm)
			*algorithm = new LabelMapPropagationAlgorithm(images, labels);
		return true;
	}

	void LabelMapPropagationAlgorithm::configure(const Properties* properties)
	{
		if (!properties)
			return;
		properties->param("frameToFrame", m_frameToFrame);
		// Without the sub-block the stored flow settings stay as they are.
		if (const Properties* block = properties->subProperties(flowBlock))
		{
			// Keep what the flow algorithm itself reports, not the block as given.
			OpticalFlowAlgorithm flow(m_images);
			flow.configure(block);
			Properties settings;
			flow.configuration(&settings);
			m_opticalFlowSettings = std::move(settings);
		}
	}

	void LabelMapPropagationAlgorithm::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		properties->setParam("frameToFrame", m_frameToFrame, false);
		Properties* block = properties->subProperties(flowBlock);
		if (!block)
			block = properties->addSubProperties(flowBlock);
		OpticalFlowAlgorithm flow(m_images);
		flow.configure(&m_opticalFlowSettings);
		flow.configuration(block);
	}

	void LabelMapPropagationAlgorithm::compute()
	{
		// Set first so that every early return below reports failure; only the last line of the
		// method changes it to success.
		setStatus(Error);
		m_output.reset();
		if (!m_images || !m_labels)
			return;
		// Overrides whatever configure() stored, and stays in the settings for later calls.
		m_opticalFlowSettings.setParam("computeReversed", true);

		OpticalFlowAlgorithm flowAlgorithm(m_images);
		flowAlgorithm.configure(&m_opticalFlowSettings);
		flowAlgorithm.setProgress(progress());
		flowAlgorithm.compute();
		auto flows = flowAlgorithm.takeOutput().extractAllImages();
		// A flow that failed shows up here as a missing result. `flows` owns the set, so it must
		// outlive the reference `fields`.
		if (flows.size() != 1)
			return;
		const SharedImageSet& fields = *flows.front();

		m_output = std::make_unique<SharedImageSet>();
		const MemImage* labelFrame = m_labels->mem(-1);
		if (!labelFrame || labelFrame->type() != PixelType::UByte)
			return;
		const int w = labelFrame->width();
		const int h = labelFrame->height();
		// Checking all fields before any warping is what makes the static_cast to a float image in
		// the later loop valid.
		for (int k = 0; k < fields.size(); ++k)
		{
			const MemImage* field = fields.mem(k);
			if (!field || field->type() != PixelType::Float || field->channels() < 2 || field->width() != w ||
				field->height() != h)
			{
				QV_LOG(Log::Error, labelMapPropagationAlgorithmCategory, "The displacement fields do not fit the label frame");
				return;
			}
		}

		// The tracked position of every output pixel, accumulated over the fields.
		TypedImage<float> positions(Eigen::Vector3i(w, h, 1), 2);
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
			{
				// Each pixel starts at its own position. Frame to frame, these values are never
				// changed.
				positions.at(x, y, 0, 0) = float(x);
				positions.at(x, y, 0, 1) = float(y);
			}
		// The reference takes index 0, so field k produces frame k + 1, and frame k is the
		// previous result that serves as source.
		m_output->add(m_labels->get(-1)->clone());
		for (int k = 0; k < fields.size(); ++k)
		{
			const auto& field = *static_cast<const TypedImage<float>*>(fields.mem(k));
			const Eigen::Vector3d spacing = fields.get(k)->spacing();
			const auto& source = *static_cast<const TypedImage<std::uint8_t>*>(m_output->mem(m_frameToFrame ? k : 0));
			auto warped = source.clone();
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
				{
					const double px = positions.at(x, y, 0, 0);
					const double py = positions.at(x, y, 0, 1);
					const Eigen::Vector2d d = sampleBilinear(field, px, py);
					// Dividing by the spacing turns the displacement into pixels: 3.0 at a spacing
					// of 0.5 moves the position by 6.
					const double qx = px + d.x() / spacing.x();
					const double qy = py + d.y() / spacing.y();
					if (!m_frameToFrame)
					{
						// The next field is sampled at this moved position. A pixel at x = 10
						// displaced by 2 reads the next field at 12; a further 1.5 gives 13.5,
						// which rounds to column 14 of the reference.
						positions.at(x, y, 0, 0) = float(qx);
						positions.at(x, y, 0, 1) = float(qy);
					}
					// The label of the pixel nearest to the tracked position: a flow that is zero up
					// to noise keeps every label in place, also at the top and left borders.
					const double nx = std::floor(qx + 0.5);
					const double ny = std::floor(qy + 0.5);
					// Written as a negated test so that NaN counts as outside too, and tested on
					// doubles because converting an out-of-range value to int is undefined.
					const bool outside = !(nx >= 0.0 && nx < w && ny >= 0.0 && ny < h);
					warped->at(x, y) = outside ? 0 : source.at(int(nx), int(ny));
				}
			auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(warped)));
			frame->setMatrix(m_labels->get(-1)->matrix());
			m_output->add(frame);
		}
		m_output->setModality(m_labels->modality());
		setStatus(Success);
	}

	// Hands over ownership, so m_output is null until the next compute().
	OwningDataList LabelMapPropagationAlgorithm::takeOutput()
	{
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}
}
