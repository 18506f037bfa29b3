// The fluoroscopy field-of-view mask (both detector kinds), the skin extraction (CT and MR), the
// dose computation and the centerline, each on one phantom with a known answer:
// - stored in every element type, scaled by 0.01, 1 and 1000 and offset by 0 and −1000 (and by
//   +1024, as CT volumes in unsigned types are, where runs are cheap), either raw (the image's values are the scaled ones) or through the header's value scale and
//   shift (the true values are the phantom's). Through the header every algorithm must give the
//   known answer; raw, an algorithm whose rule is in absolute units may instead fail with a logged
//   cause, never give another answer as a success;
// - with one hostile voxel (±Inf, NaN, the type's largest value, 1e38), and as a constant or a
//   one-voxel image: the known answer (away from that voxel) or a failure with a logged cause;
//   never a crash, never success with an empty result.
#include "CenterlineTestVolumes.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/gl/Context.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/MetaImageIO.h"
#include "specialised/CenterlineExtractionAlgorithm.h"
#include "specialised/DoseComputationAlgorithm.h"
#include "specialised/MaskFluoroImageAlgorithm.h"
#include "specialised/SkinSegmentationAlgorithm.h"
#include "tests/support/ScratchPath.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

namespace Quorvane::fieldSkinDoseSweep
{
	// ---- Encodings -------------------------------------------------------------------------

	struct Encoding
	{
		PixelType type;
		double factor;
		double offset;
		bool header;
	};

	std::string encodingName(const Encoding& e)
	{
		std::ostringstream s;
		s << Utils::pixelTypeName(e.type) << " x" << e.factor << " offset " << e.offset << (e.header ? " in the header" : " raw");
		return s.str();
	}

	const std::array<PixelType, 7> sweepTypes = {PixelType::UByte, PixelType::Byte,  PixelType::UShort, PixelType::Short,
												 PixelType::Int,   PixelType::Float, PixelType::Double};

	const std::vector<double> sweepOffsets = {0.0, -1000.0};
	const std::vector<double> sweepOffsetsWithCtShift = {0.0, -1000.0, 1024.0};

	std::vector<Encoding> allEncodings(const std::vector<double>& offsets = sweepOffsets)
	{
		std::vector<Encoding> all;
		for (const PixelType type : sweepTypes)
			for (const double factor : {0.01, 1.0, 1000.0})
				for (const double offset : offsets)
					for (const bool header : {false, true})
						all.push_back({type, factor, offset, header});
		// Through the header: 32-bit integers stored at +3.2e9 and −2e9 (a contrast of a few dozen
		// stored units far beyond 2^24), floats stored far below 1e-5 and doubles beyond the float
		// range.
		for (const Encoding& extreme : {Encoding{PixelType::UInt, 1.0, 3.2e9, true}, Encoding{PixelType::Int, 1.0, -2e9, true},
										Encoding{PixelType::Float, 1e-31, 0.0, true}, Encoding{PixelType::Double, 1e198, 0.0, true}})
			all.push_back(extreme);
		// Through the header, value scales below 0: the stored values fall where the true values
		// rise (unsigned types with the shift that keeps them in range).
		for (const PixelType type : sweepTypes)
			for (const auto& [factor, offset] : {std::pair{-1.0, 0.0}, {-1.0, 255.0}, {-1.0, 65535.0}, {-1000.0, 0.0}})
				all.push_back({type, factor, offset, true});
		return all;
	}

	bool isInteger(PixelType type) { return type != PixelType::Float && type != PixelType::Double; }

	double typeMaximum(PixelType type)
	{
		double maximum = 0.0;
		Utils::typeSwitch(type, [&]<typename T>() { maximum = double(std::numeric_limits<T>::max()); });
		return maximum;
	}

	double typeLowest(PixelType type)
	{
		double lowest = 0.0;
		Utils::typeSwitch(type, [&]<typename T>() { lowest = double(std::numeric_limits<T>::lowest()); });
		return lowest;
	}

	/// The phantom's true values stored as `e` prescribes: stored = true × factor + offset, with
	/// the header's scale = factor and shift = offset / factor when the encoding uses the header.
	/// Null when a value does not fit the type, or when `contrast` (the smallest difference of true
	/// values the answer rests on) falls below one integer step.
	std::unique_ptr<SharedImageSet> encodedSet(const Encoding& e, const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing,
											   const std::function<double(int, int, int)>& trueValue, double contrast)
	{
		if (isInteger(e.type) && contrast * std::abs(e.factor) < 1.0)
			return nullptr;
		ImageDescriptor desc(e.type, dims);
		desc.setSpacing(spacing, true);
		if (e.header)
		{
			desc.scale = e.factor;
			desc.shift = e.offset / e.factor;
		}
		auto image = MemImage::create(desc);
		for (int z = 0; z < dims.z(); ++z)
			for (int y = 0; y < dims.y(); ++y)
				for (int x = 0; x < dims.x(); ++x)
				{
					const double stored = trueValue(x, y, z) * e.factor + e.offset;
					if (isInteger(e.type) && (std::round(stored) < typeLowest(e.type) || std::round(stored) > typeMaximum(e.type)))
						return nullptr;
					image->setValue(stored, x, y, z);
				}
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
	}

	/// A value written over one voxel: a non-finite or extreme float, or the type's largest value.
	struct Hostile
	{
		const char* name;
		double value;
		bool saturated; // the type's largest value instead of `value`
	};

	const Hostile hostileValues[] = {
		{"+Inf", std::numeric_limits<double>::infinity(), false},
		{"-Inf", -std::numeric_limits<double>::infinity(), false},
		{"NaN", std::numeric_limits<double>::quiet_NaN(), false},
		{"type maximum", 0.0, true},
	};

	void setHostile(SharedImageSet& set, const Hostile& h, const Eigen::Vector3i& at)
	{
		MemImage& image = *set.mem(0);
		image.setValue(h.saturated ? typeMaximum(image.type()) : h.value, at.x(), at.y(), at.z());
		set.get(0)->setDirtyMem();
	}

	// ---- Outcomes --------------------------------------------------------------------------

	/// What a run gave: success, an error logged, voxels that differ from the known answer (away
	/// from the ignored voxel) and whether a successful result is empty.
	struct Outcome
	{
		bool success = false;
		bool loggedError = false;
		int wrong = 0;
		bool empty = false;
	};

	void expectKnownAnswer(const Outcome& o)
	{
		EXPECT_TRUE(o.success) << "failed";
		if (o.success)
		{
			EXPECT_EQ(o.wrong, 0) << "voxels off the known answer";
		}
	}

	void expectKnownAnswerOrCause(const Outcome& o)
	{
		if (o.success)
		{
			EXPECT_EQ(o.wrong, 0) << "success with voxels off the known answer";
		}
		else
		{
			EXPECT_TRUE(o.loggedError) << "failed without a logged cause";
		}
	}

	void expectResultOrCause(const Outcome& o)
	{
		if (o.success)
		{
			EXPECT_FALSE(o.empty) << "success with an empty result";
		}
		else
		{
			EXPECT_TRUE(o.loggedError) << "failed without a logged cause";
		}
	}

	bool anyError(const Log::Capture& log)
	{
		for (const Log::Message& m : log.messages())
			if (m.level >= Log::Error)
				return true;
		return false;
	}

	constexpr int noIgnoredVoxel = -1;

	// ---- Fluoroscopy, image intensifier: a disc of radius 28 around (48, 40) ---------------------
	// Reference: Canny (σ 1) and a circle Hough transform over radii 26 to 50 find centre (48, 40)
	// and radius 28, also with one pixel of 65535 at (10, 8) or at the centre.

	const Eigen::Vector3i discDims(96, 80, 1);
	double discValue(int x, int y, int) { return std::hypot(x - 48.0, y - 40.0) <= 28.0 ? 150.0 + (x + y) % 7 : 0.0; }

	Outcome runIntensifier(SharedImageSet& set, int ignoredIndex = noIgnoredVoxel)
	{
		Log::Capture log;
		MaskFluoroImageAlgorithm algorithm(*set.get(0));
		algorithm.margin.setValue(0);
		algorithm.compute();
		Outcome o{algorithm.status() == Algorithm::Success, anyError(log)};
		const SharedImage& frame = *set.get(0);
		auto mask = frame.mask() ? frame.mask()->createExplicitMask(frame) : nullptr;
		if (!mask)
		{
			// No circle: the frame keeps its whole view, which is not the disc.
			o.wrong = discDims.x() * discDims.y();
			return o;
		}
		int inside = 0;
		for (int y = 0; y < mask->height(); ++y)
			for (int x = 0; x < mask->width(); ++x)
			{
				if (int(mask->index(x, y, 0)) == ignoredIndex)
					continue;
				const double r = std::hypot(x - 48.0, y - 40.0);
				inside += mask->at(x, y) != 0;
				o.wrong += (r < 27.0 && !mask->at(x, y)) || (r > 29.0 && mask->at(x, y));
			}
		o.empty = inside == 0;
		return o;
	}

	// ---- Fluoroscopy, flat panel: three unexposed rows above a ramp of content ------------------

	const Eigen::Vector3i panelDims(40, 30, 1);
	double panelValue(int x, int y, int) { return y < 3 ? 0.0 : 90.0 + x; }

	Outcome runFlatPanel(SharedImageSet& set, int ignoredIndex = noIgnoredVoxel, bool unexposedBorder = true)
	{
		Log::Capture log;
		MaskFluoroImageAlgorithm algorithm(*set.get(0));
		algorithm.mode.setValue(MaskFluoroImageAlgorithm::FlatField);
		algorithm.compute();
		Outcome o{algorithm.status() == Algorithm::Success, anyError(log)};
		const SharedImage& frame = *set.get(0);
		auto mask = frame.mask() ? frame.mask()->createExplicitMask(frame) : nullptr;
		if (!mask)
		{
			o.wrong = panelDims.x() * panelDims.y();
			o.empty = true;
			return o;
		}
		int inside = 0;
		for (int y = 0; y < mask->height(); ++y)
			for (int x = 0; x < mask->width(); ++x)
			{
				inside += mask->at(x, y) != 0;
				if (int(mask->index(x, y, 0)) != ignoredIndex)
					o.wrong += (mask->at(x, y) != 0) != (y >= 3 || !unexposedBorder);
			}
		o.empty = inside == 0;
		return o;
	}

	// ---- Skin: a ball of radius 8 with an enclosed pocket, CT (HU) or MR values ----------------

	const Eigen::Vector3i skinDims(24, 24, 10);
	bool skinInBody(int x, int y, int z) { return std::hypot(x - 12.0, y - 11.0, z - 4.5) <= 8.0; }
	bool skinInPocket(int x, int y, int z) { return std::hypot(x - 14.0, y - 11.0, z - 4.5) <= 2.0; }
	double skinCtValue(int x, int y, int z)
	{
		return skinInBody(x, y, z) && !skinInPocket(x, y, z) ? 40.0 + (x * 3 + y * 7 + z) % 11 : -1000.0;
	}
	double skinMrValue(int x, int y, int z)
	{
		return skinInBody(x, y, z) && !skinInPocket(x, y, z) ? 200.0 + (x * 3 + y * 7 + z) % 11 : 0.0;
	}

	Outcome runSkin(SharedImageSet& set, Data::Modality modality, int ignoredIndex = noIgnoredVoxel)
	{
		set.setModality(modality);
		Log::Capture log;
		SkinSegmentationAlgorithm skin(set);
		skin.closingKernelSize.setValue(0);
		skin.compute();
		Outcome o{skin.status() == Algorithm::Success, anyError(log)};
		auto labels = skin.takeOutput().extractFirstImage();
		const auto* map = labels ? dynamic_cast<const TypedImage<unsigned char>*>(labels->mem(0)) : nullptr;
		if (!map || map->dimensions() != set.mem(0)->dimensions())
		{
			o.wrong = int(set.mem(0)->elementCount());
			o.empty = true;
			return o;
		}
		int body = 0;
		const Eigen::Vector3i d = map->dimensions();
		for (int z = 0; z < d.z(); ++z)
			for (int y = 0; y < d.y(); ++y)
				for (int x = 0; x < d.x(); ++x)
				{
					body += map->at(x, y, z) != 0;
					if (int(map->index(x, y, z)) != ignoredIndex)
						o.wrong += (map->at(x, y, z) != 0) != skinInBody(x, y, z);
				}
		o.empty = body == 0 || body == int(map->elementCount());
		return o;
	}

	// ---- Dose: activity on a CT row of every tissue class, 3 x 1 x 1 box kernels ---------------

	const Eigen::Vector3i doseDims(9, 2, 3);
	constexpr double doseCtRow[9] = {-1024, -900, -800, -500, -300, -50, 0, 100, 7000};
	constexpr int doseClassOfColumn[9] = {-1, 0, 1, 1, 2, 2, 3, 4, -1};
	// Each class's kernel weight: fractions make every class contribution a fraction too.
	constexpr std::array<float, 5> doseWeights = {1.0f, 0.3f, 2.0f, 1.0f, 0.7f};
	double doseActivity(int x, int y, int z) { return 7.0 + 13.0 * x + 3.0 * y + 5.0 * z; }

	std::string doseKernels()
	{
		static const std::string directory = [] {
			const auto dir = TestSupport::scratchPath("doseSweep", "kernels");
			std::filesystem::create_directories(dir);
			const char* files[] = {"air.mhd", "lung.mhd", "fat.mhd", "tissue.mhd", "bone.mhd"};
			for (size_t k = 0; k < 5; ++k)
			{
				auto kernel = TypedImage<float>::create(Eigen::Vector3i(3, 1, 1), 1);
				kernel->fill(doseWeights[k]);
				SharedImageSet set(std::shared_ptr<MemImage>(std::move(kernel)));
				EXPECT_TRUE(MetaImageIO::write(set, dir / files[k]).ok());
			}
			return dir.string();
		}();
		return directory;
	}

	std::unique_ptr<SharedImageSet> doseCt()
	{
		ImageDescriptor desc(PixelType::Short, doseDims);
		desc.shift = 1024;
		auto ct = MemImage::create(desc);
		for (int z = 0; z < doseDims.z(); ++z)
			for (int y = 0; y < doseDims.y(); ++y)
				for (int x = 0; x < doseDims.x(); ++x)
					ct->setOriginalValue(doseCtRow[x], x, y, z);
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(ct)));
		set->setModality(Data::CT);
		return set;
	}

	/// The known dose: each voxel of a class gets the class weight times the sum of the finite true
	/// activities of itself and its x neighbours (zero beyond the edge); voxels of no class get 0.
	Outcome runDose(SharedImageSet& activity, int ignoredIndex = noIgnoredVoxel)
	{
		activity.setModality(Data::NM);
		auto ct = doseCt();
		Log::Capture log;
		DoseComputationAlgorithm dose(ct.get(), &activity);
		Properties settings;
		settings.setParam("kernelsDirectory", doseKernels());
		dose.configure(&settings);
		dose.compute();
		Outcome o{dose.status() == Algorithm::Success, anyError(log)};
		auto output = dose.takeOutput().extractFirstImage();
		const MemImage* map = output ? output->mem(0) : nullptr;
		const MemImage& a = *activity.mem(0);
		if (!map || map->dimensions() != a.dimensions())
		{
			o.wrong = int(a.elementCount());
			o.empty = true;
			return o;
		}
		const auto finiteActivity = [&](int x, int y, int z) {
			const double v = a.originalValue(x, y, z);
			return std::isfinite(v) ? v : 0.0;
		};
		bool anyDose = false;
		const Eigen::Vector3i d = a.dimensions();
		for (int z = 0; z < d.z(); ++z)
			for (int y = 0; y < d.y(); ++y)
				for (int x = 0; x < d.x(); ++x)
				{
					const int k = x < 9 ? doseClassOfColumn[x] : -1;
					const double sum = finiteActivity(x - 1, y, z) + finiteActivity(x, y, z) + finiteActivity(x + 1, y, z);
					const double expected = k < 0 ? 0.0 : double(doseWeights[size_t(k)]) * sum;
					const double got = map->originalValue(x, y, z);
					anyDose = anyDose || got != 0.0;
					if (int(map->index(x, y, z)) != ignoredIndex && !(std::abs(got - expected) <= 1e-5 * std::max(1.0, std::abs(expected))))
						++o.wrong;
				}
		o.empty = !anyDose;
		return o;
	}

	// ---- Centerline: a bent tube, background 100, peak 1000 (true values) ---------------------

	const Eigen::Vector3d centerlineSpacing(0.8, 0.8, 1.6);
	const Testing::CenterlineArc centerlineArc{Eigen::Vector3d::Zero(), 6.0};

	std::unique_ptr<SharedImageSet> centerlineEncoded(const Encoding& e)
	{
		const auto source = Testing::centerlineVolume(centerlineArc, centerlineSpacing, false, 15.0, Eigen::Vector3i(24, 20, 10));
		const MemImage& values = *source->mem(0);
		return encodedSet(e, values.dimensions(), centerlineSpacing,
						  [&](int x, int y, int z) { return values.originalValue(x, y, z); }, 900.0);
	}

	/// Runs with the intensity window 0 to 1200 in true units, mapped to the image's own values by
	/// `factor` and `offset` (raw encodings). Wrong: points farther from the tube's axis than half
	/// a voxel diagonal, or ends more than 1.5 mm from the first and last point.
	Outcome runCenterline(SharedImageSet& set, double factor = 1.0, double offset = 0.0)
	{
		const Testing::CenterlineArc& arc = centerlineArc;
		const std::vector<Eigen::Vector3d> seeds{arc.at(0.3), arc.at(1.45), arc.at(2.6)};
		Log::Capture log;
		CenterlineExtractionAlgorithm algorithm(set.get(0));
		Properties p;
		p.setParam("Minimum LUT", float(0.0 * factor + offset));
		p.setParam("Maximum LUT", float(1200.0 * factor + offset));
		p.setParam("Working Resolution", 0.8);
		p.setParam("Centerline Samples", 15);
		algorithm.configure(&p);
		algorithm.setInitPoints(seeds);
		algorithm.compute();
		delete algorithm.retrieveProbability();
		delete algorithm.retrieveActionMap();
		Outcome o{algorithm.status() == Algorithm::Success, anyError(log)};
		const auto& line = algorithm.centerline;
		o.empty = line.empty();
		if (line.empty())
		{
			o.wrong = 1;
			return o;
		}
		for (const Eigen::Vector3d& q : line)
			o.wrong += !(arc.distance(q) < 0.5 * centerlineSpacing.norm());
		o.wrong += !((line.front() - seeds.front()).norm() < 1.5) + !((line.back() - seeds.back()).norm() < 1.5);
		return o;
	}

	// ---- Tests --------------------------------------------------------------------------------

	class FieldSkinDoseCenterlineSweep : public ::testing::Test
	{
	protected:
		void SetUp() override { ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context"; }
	};

	// Raw values through a rule in absolute units may fail with a cause; never give another answer.
	void (*expectForRule(const Encoding& e))(const Outcome&)
	{
		return e.header ? expectKnownAnswer : expectKnownAnswerOrCause;
	}

	TEST_F(FieldSkinDoseCenterlineSweep, IntensifierCircleIsTheSameInEveryStorage)
	{
		for (const Encoding& e : allEncodings())
			if (auto frame = encodedSet(e, discDims, Eigen::Vector3d::Ones(), discValue, 150.0))
			{
				SCOPED_TRACE(encodingName(e));
				expectKnownAnswer(runIntensifier(*frame));
			}
	}

	TEST_F(FieldSkinDoseCenterlineSweep, FlatPanelFieldIsTheSameInEveryStorageOrFailsWithItsCause)
	{
		for (const Encoding& e : allEncodings(sweepOffsetsWithCtShift))
			if (auto frame = encodedSet(e, panelDims, Eigen::Vector3d::Ones(), panelValue, 90.0))
			{
				SCOPED_TRACE(encodingName(e));
				// Raw values offset above 0 leave the frame no unexposed border: all of it is the field.
				const bool unexposedBorder = e.header || e.offset <= 0.0;
				expectForRule(e)(runFlatPanel(*frame, noIgnoredVoxel, unexposedBorder));
			}
	}

	TEST_F(FieldSkinDoseCenterlineSweep, SkinIsTheSameInEveryStorageOrFailsWithItsThreshold)
	{
		for (const Encoding& e : allEncodings(sweepOffsetsWithCtShift))
		{
			SCOPED_TRACE(encodingName(e));
			if (auto ct = encodedSet(e, skinDims, Eigen::Vector3d::Ones(), skinCtValue, 1040.0))
			{
				SCOPED_TRACE("CT");
				Log::Capture log(Log::Error);
				const Outcome o = runSkin(*ct, Data::CT);
				expectForRule(e)(o);
				if (!o.success)
				{
					EXPECT_TRUE(log.contains("the threshold -400 (chosen automatically)") && log.contains("\"threshold\""));
				}
			}
			if (auto mr = encodedSet(e, skinDims, Eigen::Vector3d::Ones(), skinMrValue, 200.0))
			{
				SCOPED_TRACE("MR, automatic threshold");
				// Two thirds of the mean true value holds for unsigned 8- and 16-bit volumes of the
				// true values (raw ones only where the true background of 0 is stored as 0).
				const bool meanRule = (e.type == PixelType::UByte || e.type == PixelType::UShort) && (e.offset == 0.0 || e.header);
				(meanRule ? expectKnownAnswer : expectKnownAnswerOrCause)(runSkin(*mr, Data::MR));
			}
		}
	}

	TEST_F(FieldSkinDoseCenterlineSweep, DoseIsTheSameInEveryStorage)
	{
		for (const Encoding& e : allEncodings())
			if (auto activity = encodedSet(e, doseDims, Eigen::Vector3d::Ones(), doseActivity, 0.0))
			{
				// The known dose is that of the activity's stored values, rounded as they are.
				SCOPED_TRACE(encodingName(e));
				expectKnownAnswer(runDose(*activity));
			}
	}

	TEST_F(FieldSkinDoseCenterlineSweep, CenterlineIsTheSameInEveryStorage)
	{
		for (const Encoding& e : allEncodings())
			if (e.offset == 0.0 || e.header)
				if (auto volume = centerlineEncoded(e))
				{
					SCOPED_TRACE(encodingName(e));
					// Raw values get the intensity window in their own units.
					expectKnownAnswer(e.header ? runCenterline(*volume) : runCenterline(*volume, e.factor, e.offset));
				}
	}

	TEST_F(FieldSkinDoseCenterlineSweep, OneHostileVoxelLeavesTheAnswerOrFailsWithItsCause)
	{
		const Eigen::Vector3d unit = Eigen::Vector3d::Ones();
		for (const PixelType type : sweepTypes)
			for (const Hostile& h : hostileValues)
			{
				if (isInteger(type) != h.saturated)
					continue;
				const Encoding e{type, 1.0, 0.0, false};
				SCOPED_TRACE(encodingName(e) + ", one voxel " + h.name);
				// Hostile voxels in the background and inside the object.
				for (const Eigen::Vector3i& at : {Eigen::Vector3i(10, 8, 0), Eigen::Vector3i(48, 40, 0)})
					if (auto frame = encodedSet(e, discDims, unit, discValue, 150.0))
					{
						SCOPED_TRACE("image intensifier at " + std::to_string(at.x()));
						setHostile(*frame, h, at);
						// A detector's hot pixel must not move the field of view.
						expectKnownAnswer(runIntensifier(*frame, int(frame->mem(0)->index(at.x(), at.y(), 0))));
					}
				for (const Eigen::Vector3i& at : {Eigen::Vector3i(20, 1, 0), Eigen::Vector3i(20, 15, 0)})
					if (auto frame = encodedSet(e, panelDims, unit, panelValue, 90.0))
					{
						SCOPED_TRACE("flat panel at y " + std::to_string(at.y()));
						setHostile(*frame, h, at);
						expectKnownAnswerOrCause(runFlatPanel(*frame, int(frame->mem(0)->index(at.x(), at.y(), 0))));
					}
				for (const Eigen::Vector3i& at : {Eigen::Vector3i(1, 2, 4), Eigen::Vector3i(10, 11, 4)})
					for (const Data::Modality modality : {Data::CT, Data::MR})
						if (auto volume = encodedSet(e, skinDims, unit, modality == Data::CT ? skinCtValue : skinMrValue, 200.0))
						{
							SCOPED_TRACE(std::string("skin ") + (modality == Data::CT ? "CT" : "MR") + " at x " + std::to_string(at.x()));
							setHostile(*volume, h, at);
							expectKnownAnswerOrCause(runSkin(*volume, modality, int(volume->mem(0)->index(at.x(), at.y(), at.z()))));
						}
				if (auto activity = encodedSet(e, doseDims, unit, doseActivity, 1.0))
				{
					SCOPED_TRACE("dose");
					setHostile(*activity, h, Eigen::Vector3i(4, 1, 1));
					expectKnownAnswerOrCause(runDose(*activity));
				}
				if (auto volume = centerlineEncoded(e))
				{
					SCOPED_TRACE("centerline");
					setHostile(*volume, h, Eigen::Vector3i(1, 1, 1));
					expectKnownAnswerOrCause(runCenterline(*volume));
				}
			}
	}

	TEST_F(FieldSkinDoseCenterlineSweep, OutliersConstantAndOneVoxelImagesComputeOrFailWithACause)
	{
		struct Case
		{
			const char* name;
			Eigen::Vector3i dims;
			std::function<double(int, int, int)> value;
		};
		const auto outlier = [](const std::function<double(int, int, int)>& f, const Eigen::Vector3i& at) {
			return [f, at](int x, int y, int z) { return Eigen::Vector3i(x, y, z) == at ? 1e38 : f(x, y, z); };
		};
		const auto constant = [](double v) { return [v](int, int, int) { return v; }; };
		const Eigen::Vector3d unit = Eigen::Vector3d::Ones();
		for (const PixelType type : {PixelType::Float, PixelType::Double})
		{
			const Encoding e{type, 1.0, 0.0, false};
			const auto frameCases = {Case{"1e38 outlier", discDims, outlier(discValue, {10, 8, 0})},
									 Case{"constant", discDims, constant(40.0)},
									 Case{"constant 0", discDims, constant(0.0)},
									 Case{"one pixel", {1, 1, 1}, constant(40.0)}};
			for (const Case& c : frameCases)
			{
				SCOPED_TRACE(encodingName(e) + ", frame " + c.name);
				auto intensifier = encodedSet(e, c.dims, unit, c.value, 1.0);
				const Outcome o = runIntensifier(*intensifier);
				// No circle is no failure: the frame keeps its whole view; a mask is never empty.
				EXPECT_FALSE(o.success && o.empty) << "success with an empty field of view";
				EXPECT_TRUE(o.success || o.loggedError) << "failed without a logged cause";
				auto panel = encodedSet(e, c.dims, unit, c.value, 1.0);
				expectResultOrCause(runFlatPanel(*panel));
			}
			const auto volumeCases = {Case{"1e38 outlier", skinDims, outlier(skinMrValue, {1, 2, 4})},
									  Case{"constant", skinDims, constant(40.0)},
									  Case{"one voxel", {1, 1, 1}, constant(40.0)}};
			for (const Case& c : volumeCases)
			{
				SCOPED_TRACE(encodingName(e) + ", volume " + c.name);
				for (const Data::Modality modality : {Data::CT, Data::MR})
				{
					auto volume = encodedSet(e, c.dims, unit, c.value, 1.0);
					expectResultOrCause(runSkin(*volume, modality));
				}
				auto centerline = encodedSet(e, c.dims, centerlineSpacing, c.value, 1.0);
				CenterlineExtractionAlgorithm algorithm(centerline->get(0));
				algorithm.setInitPoints({centerlineArc.at(0.3), centerlineArc.at(2.6)});
				Log::Capture log;
				algorithm.compute();
				delete algorithm.retrieveProbability();
				delete algorithm.retrieveActionMap();
				expectResultOrCause(Outcome{algorithm.status() == Algorithm::Success, anyError(log), 0, algorithm.centerline.empty()});
			}
			const auto doseCases = {Case{"1e38 outlier", doseDims, outlier(doseActivity, {4, 1, 1})},
									Case{"constant", doseDims, constant(40.0)}};
			for (const Case& c : doseCases)
			{
				SCOPED_TRACE(encodingName(e) + ", activity " + c.name);
				auto activity = encodedSet(e, c.dims, unit, c.value, 1.0);
				const Outcome o = runDose(*activity);
				expectResultOrCause(o);
				if (o.success)
				{
					EXPECT_EQ(o.wrong, 0);
				}
			}
		}
	}
}
