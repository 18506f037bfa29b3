/*
 * Paints a spline into a new label map in one of two ways, chosen by the type of the input.
 * `compute` checks the inputs and hands over to `computeSweep` for a tracked set, else to
 * `computeVolume`. Both build zero frames with `emptyLabelFrame`, bind a local painter to input
 * and output, set it up with `configurePainter` and paint world points. The finished map goes into
 * `m_output` just before status 0 is set, and `takeOutput` then moves it to the caller.
 */
#include "interactive/SplineLabelPainterAlgorithm.h"

#include "interactive/LabelPainter.h"
#include "sdk/core/Log.h"
#include "sdk/gl/Slice.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/data/OwningDataList.h"
#include "sdk/lib/geometry/Spline.h"
#include "sdk/lib/image/SharedImageSet.h"

namespace Quorvane
{
	namespace
	{
		/// A zero label frame of the geometry of `frame`.
		std::shared_ptr<SharedImage> emptyLabelFrame(const SharedImage& frame)
		{
			// Only size, spacing and matrix come from `frame`: the labels are unsigned bytes
			// whatever the image's pixel type, enough for the label range 0 to 255.
			const ImageDescriptor d = frame.descriptor();
			ImageDescriptor labels(PixelType::UByte, d.width, d.height, d.slices, 1);
			labels.setSpacing(d.spacing, d.isMetric);
			auto result = std::make_shared<SharedImage>(labels);
			result->setMatrix(frame.matrix());
			return result;
		}

		void configurePainter(Seg::LabelPainter& painter, const SplineLabelPainterAlgorithm& algorithm)
		{
			painter.setLabel(algorithm.label.value);
			painter.setRadiusPixels(float(algorithm.radius.value));
			painter.setAdaptiveness(float(algorithm.adaptiveness.value));
		}
	}

	SplineLabelPainterAlgorithm::SplineLabelPainterAlgorithm(SharedImageSet* input)
		: m_input(input)
	{
		label.setLabel("Label");
		label.setRange(0, 255);
		numSplinePts.setLabel("Number of samples points");
		numSplinePts.setAttribute("min", "1");
		radius.setLabel("Radius");
		radius.setRange(0.0, 1000.0);
		adaptiveness.setLabel("Adaptiveness");
		adaptiveness.setRange(0.0, 1.0);
		adaptiveness.setAttribute("step", "0.05");
		configureDefaults();
	}

	SplineLabelPainterAlgorithm::~SplineLabelPainterAlgorithm() = default;

	bool SplineLabelPainterAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1 || data.getImages().size() != 1)
			return false;
		// A null `algorithm` asks only whether the data fits; otherwise the caller gets a new
		// object to own.
		if (algorithm)
			*algorithm = new SplineLabelPainterAlgorithm(data.getImage());
		return true;
	}

	void SplineLabelPainterAlgorithm::compute()
	{
		const char* problem = nullptr;
		if (!m_input)
			problem = "SplineLabelPainterAlgorithm: no image defined!";
		else if (!m_spline)
			problem = "SplineLabelPainterAlgorithm: no spline defined!";
		else if (m_spline->points().size() < 2)
			problem = "SplineLabelPainterAlgorithm: need at least two points on the spline!";
		if (problem)
		{
			QV_LOG(Log::Error, "", problem);
			setStatus(3);
			return;
		}
		if (auto* tracked = dynamic_cast<TrackedSharedImageSet*>(m_input))
			computeSweep(tracked);
		else
			computeVolume();
	}

	void SplineLabelPainterAlgorithm::computeVolume()
	{
		// Repeats the checks for an image and a spline, since this method is public and can be
		// called without `compute`.
		const SharedImage* focused = m_input ? m_input->get(-1) : nullptr;
		if (!focused || !m_spline)
		{
			setStatus(3);
			return;
		}
		auto output = std::make_unique<SharedImageSet>(emptyLabelFrame(*focused));
		output->setModality(Data::LABEL);
		output->setMatrix(m_input->matrix());
		// The painter pairs focused frames: the input's focused frame alone, with its display
		// window and level, pairs with the single output frame whatever the input's focus is.
		SharedImageSet source(m_input->getShared(-1));
		LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(source) =
			LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*m_input);
		// Declared after `source`, so it is destroyed first and does not outlive the set it reads.
		Seg::LabelPainter painter;
		if (!painter.setCurrent(&source, output.get()))
		{
			QV_LOG(Log::Error, "", "SplineLabelPainterAlgorithm: the image cannot be painted into a label map");
			setStatus(1);
			return;
		}
		configurePainter(painter, *this);
		const std::vector<Eigen::Vector3d> points =
			numSplinePts.value >= 1 ? m_spline->getUniformSamples(numSplinePts.value, 1e-10) : m_spline->points();
		std::vector<Seg::LabelPainter::Segment> segments;
		// n points give n - 1 segments, 1000 points 999; writing the test as `i + 1 < size` keeps
		// it from wrapping round when there are no points.
		for (std::size_t i = 0; i + 1 < points.size(); ++i)
			segments.push_back({points[i], points[i + 1]});
		// A pass the painter could not run (no context, a missing shader) leaves no label map
		// behind; a spline that misses the image leaves it empty, which is a result.
		const Seg::LabelPainter::StrokeResult painted =
			segments.empty() ? Seg::LabelPainter::StrokeResult::Painted : painter.paintStroke(segments);
		if (painted == Seg::LabelPainter::StrokeResult::Failed)
		{
			QV_LOG(Log::Error, "", "SplineLabelPainterAlgorithm: painting the spline into the label map failed");
			setStatus(1);
			return;
		}
		if (painted == Seg::LabelPainter::StrokeResult::MissedImage)
			QV_LOG(Log::Warning, "", "SplineLabelPainterAlgorithm: the spline lies outside the image; the label map is empty");
		// Reached only on success: a failed run returns earlier and leaves the former `m_output`
		// in place.
		m_output = std::move(output);
		setStatus(0);
	}

	void SplineLabelPainterAlgorithm::computeSweep(TrackedSharedImageSet* tracked)
	{
		if (!tracked || !m_spline)
		{
			setStatus(3);
			return;
		}
		auto output = tracked->clone(SharedImageSet::NoFrames);
		if (!output)
		{
			setStatus(1);
			return;
		}
		// One frame per input frame, selected or not, so that index i means the same frame in both
		// sets.
		for (int i = 0; i < tracked->size(); ++i)
			output->add(emptyLabelFrame(*tracked->get(i)));
		output->setModality(Data::LABEL);
		// The loop below moves the input's focus, so it is kept here and put back on success and
		// on failure.
		const int focus = tracked->selection().focus();
		Seg::LabelPainter painter;
		if (!painter.setCurrent(tracked, output.get()))
		{
			QV_LOG(Log::Error, "", "SplineLabelPainterAlgorithm: the image cannot be painted into a label map");
			setStatus(1);
			return;
		}
		configurePainter(painter, *this);
		const std::vector<Eigen::Vector3d> samples = m_spline->getUniformSamples(numSplinePts.value, 1e-10);
		for (int i = 0; i < tracked->size(); ++i)
		{
			// A frame that is not selected keeps its zero labels.
			if (!tracked->selection().isSelected(i, Selection::NoneMeansNone))
				continue;
			const SharedImage& frame = *tracked->get(i);
			const Eigen::Vector3d extent = frame.descriptor().extent();
			const Slice plane(frame.matrixToWorld(), extent.x(), extent.y());
			bool hit = false;
			for (std::size_t j = 0; j + 1 < samples.size() && !hit; ++j)
			{
				Eigen::Vector3d crossing;
				double t = 0.0;
				const Eigen::Vector3d direction = samples[j + 1] - samples[j];
				// `t` counts along the segment from one sample to the next: samples at heights 2
				// and 4 cross a plane at 3 with t = 0.5, while a plane at 5 gives t = 1.5, beyond
				// the segment, and is passed over.
				if (!plane.intersect(samples[j], direction, crossing, t, true) || t < 0.0 || t > 1.0)
					continue;
				hit = true;
				// The painter works on the focused frames, so both sets must point at frame i
				// before it paints.
				tracked->selection().setFocus(i);
				output->selection().setFocus(i);
				// The painter maps world points through the frame's own matrix.
				if (!painter.paint(crossing, crossing))
				{
					tracked->selection().setFocus(focus);
					QV_LOG(Log::Error, "", "SplineLabelPainterAlgorithm: painting the spline into the label map failed");
					setStatus(1);
					return;
				}
			}
			if (!hit)
				QV_LOG(Log::Warning, "", "No spline intersection found for frame: " + std::to_string(i));
		}
		tracked->selection().setFocus(focus);
		m_output = std::move(output);
		setStatus(0);
	}

	// Hands the label map over and leaves `m_output` null until another successful `compute`.
	OwningDataList SplineLabelPainterAlgorithm::takeOutput()
	{
		OwningDataList list;
		list.add(std::move(m_output));
		return list;
	}
}
