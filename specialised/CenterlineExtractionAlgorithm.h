#pragma once
// Centerline of a tubular structure (bright on dark, or dark on bright) in a volume as the
// minimal path through an ordered list of user-given world points, returned as evenly spaced
// world points. Three stages, each of which can be the last ("computeMode"):
// 1. a speed map ("probability") on a cropped, isotropically resampled copy of the image: an
//    intensity window, a 27-point zero-sum convolution on the GPU that responds most negatively
//    on bright ridges, and the response normalised, inverted and floored at "Isotropic Constant";
// 2. for each consecutive pair of points the arrival times of fast marching from the first point
//    ("action map");
// 3. the discrete minimal path traced back through it; the paths are joined in the user's order,
//    fitted with a spline and resampled to "Centerline Samples" points.
// The panel reads `centerline` and takes the maps with retrieveProbability and retrieveActionMap;
// takeOutput hands the centerline out as a point cloud only when the points came through the
// "Points" key (a run without the panel, such as the command line).

#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/algorithm/Progress.h"

#include <Eigen/Core>

#include <vector>

namespace Quorvane
{
	class SharedImage;

	class CenterlineExtractionAlgorithm : public Algorithm
	{
	public:
		explicit CenterlineExtractionAlgorithm(SharedImage* image);
		~CenterlineExtractionAlgorithm() override;

		/// Exactly one item, a volume image set; the algorithm works on its first frame.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Besides the eight stage keys, "Points" holds the points as text: world coordinates
		/// x y z of each point in order, separated by white space. A text that is not exactly
		/// that (at least two points, finite numbers) is refused with a logged error and leaves
		/// the points unchanged; an empty text changes nothing.
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;
		/// The centerline as a point cloud named "Centerline" after a run whose points came
		/// through "Points"; otherwise nothing.
		OwningDataList takeOutput() override;
		void setProgress(Progress* progress) override;

		/// The points the centerline runs through, in world coordinates and in order; empties the
		/// centerline.
		void setInitPoints(const std::vector<Eigen::Vector3d>& points);
		const std::vector<Eigen::Vector3d>& initPoints() const { return m_points; }

		/// Runs the stages that "computeMode" selects: −1 (default) and 2 or more everything, 1 up
		/// to the action map, 0 and below the speed map alone. Status 0 on success,
		/// IncompleteInput without an image or with fewer than two points (nothing changes then),
		/// Error when the speed map cannot be made. Emits signalOutputChanged after every run that
		/// made a speed map.
		void compute() override;
		/// Stage 1 alone: replaces the speed map; false (logged) when it cannot be made.
		/// Moves `task` from its step to `last` as the map is made.
		bool computeProbability(Progress::Task& task, int last);

		/// The speed map or the action map of the last pair (seeds 0 and 1); the caller owns it and
		/// the algorithm forgets it, so a second call gives null.
		SharedImage* retrieveProbability();
		SharedImage* retrieveActionMap();

		int computeMode() const { return m_computeMode; }

		/// The result: evenly spaced world points from the first seed to the last.
		std::vector<Eigen::Vector3d> centerline;

	private:
		SharedImage* m_image;
		std::vector<Eigen::Vector3d> m_points;
		SharedImage* m_probability = nullptr;
		SharedImage* m_actionMap = nullptr;
		int m_computeMode = -1;
		bool m_bright = true;
		float m_minLut = 0.0f;
		float m_maxLut = 2000.0f;
		float m_isotropicConstant = 0.05f;
		double m_workingResolution = 0.5;
		double m_croppingMargin = 1.0;
		int m_samples = 20;
		bool m_pointsFromKey = false;
	};
}
