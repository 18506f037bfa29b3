#include "specialised/CenterlineExtractionAlgorithm.h"
#include "specialised/SingleVolumeCompatibility.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/StringUtils.h"
#include "sdk/gl/GlConvolutionFilter.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/geometry/PointCloud.h"
#include "sdk/lib/geometry/Spline.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/levelset/FastMarching.h"
#include "sdk/lib/processing/BasicImageProcessing.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/RelativeFloatCopy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace Quorvane
{
	namespace
	{
		void logCenterlineError(const std::string& text) { QV_LOG(Log::Error, "", text); }

		/// Most points the "Points" key takes: far more than anyone clicks, few enough that a
		/// stray text cannot start thousands of fast marching runs.
		constexpr size_t centerlineMaxKeyPoints = 1000;

		/// The points of a "Points" text, or an explanation in `error` (and no points).
		std::vector<Eigen::Vector3d> centerlineParsePoints(const std::string& text, std::string& error)
		{
			std::vector<double> numbers;
			const char* c = text.c_str();
			const char* end = c + text.size();
			while (true)
			{
				while (c < end && String::isSpace(*c))
					++c;
				if (c == end)
					break;
				const char* wordEnd = c;
				while (wordEnd < end && !String::isSpace(*wordEnd))
					++wordEnd;
				double value = 0.0;
				const auto [last, problem] = std::from_chars(c, wordEnd, value);
				if (problem != std::errc() || last != wordEnd || !std::isfinite(value))
				{
					error = "'" + std::string(c, wordEnd) + "' is not a finite number";
					return {};
				}
				numbers.push_back(value);
				c = wordEnd;
			}
			if (numbers.size() % 3 != 0)
				error = "the numbers do not come in threes (x y z per point)";
			else if (numbers.size() < 6)
				error = "at least two points are needed";
			else if (numbers.size() > 3 * centerlineMaxKeyPoints)
				error = "more than " + std::to_string(centerlineMaxKeyPoints) + " points";
			if (!error.empty())
				return {};
			std::vector<Eigen::Vector3d> points;
			for (size_t i = 0; i < numbers.size(); i += 3)
				points.emplace_back(numbers[i], numbers[i + 1], numbers[i + 2]);
			return points;
		}

		/// The 27-point kernel, z slice by slice, rows of x: corners 0.25, edge neighbours 0.5, face
		/// neighbours 1, centre −14. Its weights sum to 0, and a bright line gives a strongly
		/// negative response along its axis.
		/// Values read per voxel of the working grid in making the speed map (see computeProbability).
		constexpr double speedMapPasses = 5 + 27 + 2;

		float centerlineKernel[27] = {0.25f, 0.5f, 0.25f, 0.5f, 1.0f,   0.5f, 0.25f, 0.5f, 0.25f,
									  0.5f,  1.0f, 0.5f,  1.0f, -14.0f, 1.0f, 0.5f,  1.0f, 0.5f,
									  0.25f, 0.5f, 0.25f, 0.5f, 1.0f,   0.5f, 0.25f, 0.5f, 0.25f};
	}

	CenterlineExtractionAlgorithm::CenterlineExtractionAlgorithm(SharedImage* image)
		: m_image(image)
	{
	}

	CenterlineExtractionAlgorithm::~CenterlineExtractionAlgorithm()
	{
		delete m_probability;
		delete m_actionMap;
	}

	bool CenterlineExtractionAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		return createOnSingleVolume<CenterlineExtractionAlgorithm>(data, algorithm);
	}

	void CenterlineExtractionAlgorithm::configure(const Properties* properties)
	{
		if (!properties)
			return;
		properties->param("Bright", m_bright);
		properties->param("Minimum LUT", m_minLut);
		properties->param("Maximum LUT", m_maxLut);
		properties->param("computeMode", m_computeMode);
		properties->param("Isotropic Constant", m_isotropicConstant);
		properties->param("Working Resolution", m_workingResolution);
		properties->param("Cropping Margin", m_croppingMargin);
		properties->param("Centerline Samples", m_samples);
		std::string text;
		// An empty text gives no points and changes nothing.
		if (properties->param("Points", text) && text.find_first_not_of(" \t\r\n") != std::string::npos)
		{
			std::string error;
			std::vector<Eigen::Vector3d> points = centerlineParsePoints(text, error);
			if (!error.empty())
			{
				logCenterlineError("The \"Points\" text \"" + text + "\" is not usable: " + error);
				return;
			}
			// An unchanged text (a configuration written back) keeps the current centerline.
			if (points != m_points)
				setInitPoints(points);
			m_pointsFromKey = true;
		}
	}

	void CenterlineExtractionAlgorithm::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		properties->setParam("Bright", m_bright);
		properties->setParam("Minimum LUT", m_minLut);
		properties->setParam("Maximum LUT", m_maxLut);
		properties->setParam("computeMode", m_computeMode);
		properties->setParam("Isotropic Constant", m_isotropicConstant);
		properties->setParam("Working Resolution", m_workingResolution);
		properties->setParam("Cropping Margin", m_croppingMargin);
		properties->setParam("Centerline Samples", m_samples);
		// x y z per point, each the shortest text that reads back as the same double.
		std::vector<double> coordinates;
		for (const Eigen::Vector3d& p : m_points)
			coordinates.insert(coordinates.end(), {p.x(), p.y(), p.z()});
		properties->setParam("Points", PropertiesDetail::toText(coordinates));
	}

	OwningDataList CenterlineExtractionAlgorithm::takeOutput()
	{
		OwningDataList list;
		if (m_pointsFromKey && !centerline.empty())
			list.add(std::make_unique<PointCloud>(centerline, std::vector<Eigen::Vector3d>{}, "Centerline"));
		return list;
	}

	void CenterlineExtractionAlgorithm::setProgress(Progress* progress) { Algorithm::setProgress(progress); }

	void CenterlineExtractionAlgorithm::setInitPoints(const std::vector<Eigen::Vector3d>& points)
	{
		if (&points != &m_points)
			m_points = points;
		centerline.clear();
		m_pointsFromKey = false;
	}

	SharedImage* CenterlineExtractionAlgorithm::retrieveProbability() { return std::exchange(m_probability, nullptr); }

	SharedImage* CenterlineExtractionAlgorithm::retrieveActionMap() { return std::exchange(m_actionMap, nullptr); }

	bool CenterlineExtractionAlgorithm::computeProbability(Progress::Task& task, int last)
	{
		// Shares of the map's steps by the values each stage reads per voxel: a pass each for the
		// copy, the crop, the resampling, the window and the float copy, the kernel's voxels for
		// the convolution, and two passes for the read-back and the speed.
		const int first = task.currentStep();
		auto at = [&](double passes) { return first + int(passes / speedMapPasses * (last - first)); };
		auto reached = [&](double passes) { task.advanceTo(at(passes)); };
		const MemImage* input = m_image ? m_image->mem() : nullptr;
		if (!input)
		{
			logCenterlineError("The centerline extraction needs an image with pixels in memory");
			return false;
		}
		// The working copy holds the true values less a reference (its shift), taken in double:
		// values beyond 2^24 keep their contrast.
		auto copy = ImageProcessing::createFloatAboutReference(*input);
		if (!copy)
		{
			logCenterlineError("Not enough memory for the working copy of the image");
			return false;
		}
		reached(1);
		auto working = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(copy)));
		working->setMatrix(m_image->matrix());
		SharedImageSet set(working);

		// Crop to the points' bounding box widened by the margin times its extent per axis. The
		// box is clamped to the image first, so that the cuts never reach past the other side.
		if (m_croppingMargin >= 0.0 && !m_points.empty())
		{
			const Eigen::Vector3i d = working->descriptor().dimensions();
			const Eigen::Vector3d last = (d.array() - 1).cast<double>();
			Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
			for (const Eigen::Vector3d& p : m_points)
			{
				const Eigen::Vector3d q = (working->worldToPixel(p).array() + 0.5).floor().matrix().cwiseMax(Eigen::Vector3d::Zero()).cwiseMin(last);
				lo = lo.cwiseMin(q);
				hi = hi.cwiseMax(q);
			}
			if (lo.allFinite() && hi.allFinite())
			{
				// Points picked in one slice span no extent across it; the margin is therefore at
				// least that of the longest axis (in voxels), so the vessel keeps its surroundings.
				const Eigen::Vector3d e = hi - lo;
				const double widest = e.maxCoeff();
				Eigen::Vector3i lower, upper;
				for (int a = 0; a < 3; ++a)
				{
					const double margin = m_croppingMargin * std::max(e[a], widest);
					lower[a] = int(std::max(0.0, std::trunc(lo[a] - margin + 0.5)));
					upper[a] = int(last[a] - std::min(last[a], std::trunc(hi[a] + margin + 0.5)));
				}
				BasicImageProcessing crop(&set, BasicImageProcessing::Crop);
				crop.setCropParams(lower, upper);
				crop.setCreateNew(false);
				crop.compute();
				if (crop.status() != Success)
				{
					logCenterlineError("Cannot crop the image around the points");
					return false;
				}
			}
		}

		reached(2);
		BasicImageProcessing resampling(&set, BasicImageProcessing::Resampling);
		resampling.setResampling(m_workingResolution, m_workingResolution, m_workingResolution);
		resampling.setCreateNew(false);
		resampling.compute();
		SharedImage* frame = set.get(0);
		auto* values = frame ? dynamic_cast<TypedImage<float>*>(frame->mem()) : nullptr;
		if (resampling.status() != Success || !values)
		{
			logCenterlineError("Cannot resample the image to the working resolution " + String::number(double(m_workingResolution)));
			return false;
		}

		reached(3);
		// Intensity window on the true values, taken relative to the copy's reference; dark
		// structures are turned bright. The speed map below depends on differences only.
		{
			const double scale = values->scale(), reference = -values->shift();
			const float low = float(double(m_minLut) - reference), high = float(double(m_maxLut) - reference);
			float* v = values->pointer();
			for (size_t i = 0, n = values->elementCount(); i < n; ++i)
			{
				float x = scale == 1.0 ? v[i] : float(double(v[i]) / scale);
				x = x >= low ? x : low;
				x = std::min(x, high);
				v[i] = m_bright ? x : -x;
			}
			values->setShift(0.0);
			values->setScale(1.0);
			frame->setDirtyMem();
		}

		reached(4);
		auto probabilityValues = ImageProcessing::createFloat(*values, ImageProcessing::KeepStoredValues);
		if (!probabilityValues)
		{
			logCenterlineError("Not enough memory for the speed map");
			return false;
		}
		auto probability = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(probabilityValues)));
		probability->setMatrix(frame->matrix());
		TypedImage<float>* speed = nullptr;
		{
			GlImage* in = frame->gl();
			GlImage* out = probability->gl();
			TypedImage<float> kernel(Eigen::Vector3i(3, 3, 3), 1, centerlineKernel);
			GlConvolutionFilter filter(nullptr, false);
			filter.setKernel(kernel);
			reached(5);
			const double convolved = 5 + std::size(centerlineKernel);
			SubTaskProgress convolution(task, at(5), at(convolved));
			if (!in || !out || !filter.good() || !filter.compute(*in, *out, &convolution))
			{
				logCenterlineError("The speed map needs the GPU convolution, which failed");
				return false;
			}
			reached(convolved);
			// Read back slice by slice into the map's own image, which the speed below replaces.
			SubTaskProgress readBack(task, at(convolved), at(convolved + 1));
			speed = dynamic_cast<TypedImage<float>*>(probability->mem());
			if (!speed || !out->download(*speed, &readBack))
			{
				logCenterlineError("Cannot read back the speed map");
				return false;
			}
			reached(convolved + 1);
		}

		// Speed 1 where the response is lowest (the ridge), never below the isotropic constant;
		// a constant response (0 · ∞) gives 1 everywhere.
		double a = 0.0, b = 0.0;
		speed->getRange(a, b);
		const double k = 1.0 / (b - a);
		float* p = speed->pointer();
		const long long n = (long long)speed->elementCount();
		const float floorValue = m_isotropicConstant;
#pragma omp parallel for schedule(static) if (n > 65536)
		for (long long i = 0; i < n; ++i)
		{
			float v = float(k * (b - double(p[i])));
			v = v <= 1.0f ? v : 1.0f;
			p[i] = std::max(floorValue, v);
		}
		probability->setDirtyMem();
		reached(speedMapPasses);

		delete m_probability;
		m_probability = probability.release();
		return true;
	}

	void CenterlineExtractionAlgorithm::compute()
	{
		if (!m_image || m_points.size() < 2)
		{
			logCenterlineError("The centerline extraction needs an image and at least two points");
			setStatus(IncompleteInput);
			return;
		}
		if (const MemImage* values = m_image->mem(); !values || !hasFiniteVoxel(*values))
		{
			logCenterlineError(std::string("Cannot extract a centerline: ") + kNoFiniteVoxelMessage);
			setStatus(InvalidInput);
			return;
		}
		// The speed map and each fast march share the steps by the values they read per voxel:
		// a march visits each voxel it accepts and its six neighbours.
		const int pairs = int(m_points.size()) - 1;
		const double marchPasses = 7.0;
		const double allPasses = speedMapPasses + pairs * marchPasses;
		Progress::Task task(progress(), 1000, "Computing...");
		auto stepAfter = [&](double passes) { return int(task.steps() * passes / allPasses); };
		if (!computeProbability(task, stepAfter(speedMapPasses)) || !m_probability)
		{
			setStatus(Error);
			return;
		}
		centerline.clear();
		auto* speed = dynamic_cast<TypedImage<float>*>(m_probability->mem());
		const Eigen::Vector3i d = m_probability->descriptor().dimensions();
		const Eigen::Vector3d last = (d.array() - 1).cast<double>();
		const Eigen::Vector3d spacing = m_probability->descriptor().spacing;
		// Points outside the working grid are taken to the nearest voxel of it.
		auto voxelOf = [&](const Eigen::Vector3d& world) -> Eigen::Vector3d {
			return m_probability->worldToPixel(world).cwiseMax(Eigen::Vector3d::Zero()).cwiseMin(last);
		};

		std::vector<Eigen::Vector3d> joined;
		const bool march = m_computeMode == -1 || m_computeMode > 0;
		const bool trace = m_computeMode == -1 || m_computeMode > 1;
		for (size_t k = m_points.size() - 1; k >= 1 && march; --k)
		{
			const Eigen::Vector3d A = voxelOf(m_points[k - 1]), B = voxelOf(m_points[k]);
			auto times = std::unique_ptr<MemImage>(speed->clone());
			auto* T = dynamic_cast<TypedImage<float>*>(times.get());
			const int done = pairs - int(k);
			SubTaskProgress marching(task, stepAfter(speedMapPasses + done * marchPasses),
									 stepAfter(speedMapPasses + (done + 1) * marchPasses));
			if (!T || !LevelSet::FastMarching3D<float>(T->pointer(), d, {A}, speed->pointer(), B, -1.0f, nullptr, spacing,
													   &marching))
			{
				logCenterlineError("Fast marching failed between points " + std::to_string(k - 1) + " and " + std::to_string(k));
				setStatus(Error);
				return;
			}
			// Unreached voxels take a value just above the largest arrival time.
			float largest = 0.0f;
			float* t = T->pointer();
			const size_t n = T->elementCount();
			for (size_t i = 0; i < n; ++i)
				if (t[i] != std::numeric_limits<float>::infinity())
					largest = std::max(largest, t[i]);
			largest *= 1.001f;
			for (size_t i = 0; i < n; ++i)
				if (t[i] == std::numeric_limits<float>::infinity())
					t[i] = largest;
			delete m_actionMap;
			m_actionMap = new SharedImage(std::shared_ptr<MemImage>(std::move(times)));
			m_actionMap->setMatrix(m_probability->matrix());

			if (trace)
			{
				// The path runs from B back to A; the pair before continues from A, so its first
				// point, which repeats this one's last, is left out.
				std::vector<Eigen::Vector3d> path;
				LevelSet::TracePath3DDiscrete<float>(t, d, A, B, path);
				for (size_t i = joined.empty() ? 0 : 1; i < path.size(); ++i)
					joined.push_back(m_probability->pixelToWorld(path[i]));
			}
			task.advanceTo(stepAfter(speedMapPasses + (pairs - int(k) + 1) * marchPasses));
		}
		if (joined.size() >= 2)
		{
			std::reverse(joined.begin(), joined.end());
			// The voxel path runs in steps along the grid directions; a moving average over five
			// voxels (shorter at the ends, which stay where they are) takes out the staircase before
			// the spline, so that the samples lie on the vessel's axis and are evenly spaced along it.
			std::vector<Eigen::Vector3d> smooth(joined.size());
			const long long count = (long long)joined.size();
			for (long long i = 0; i < count; ++i)
			{
				const long long half = std::min({2LL, i, count - 1 - i});
				Eigen::Vector3d sum = Eigen::Vector3d::Zero();
				for (long long j = i - half; j <= i + half; ++j)
					sum += joined[size_t(j)];
				smooth[size_t(i)] = sum / double(2 * half + 1);
			}
			centerline = Spline(std::move(smooth)).getUniformSamples(m_samples, 1e-10);
		}
		task.advanceTo(task.steps());
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}
}
