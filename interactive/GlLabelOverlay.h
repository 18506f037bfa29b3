#pragma once
// The common part of the view overlays that draw one unsigned 8-bit label frame on slice views:
// the frame, the label data component whose 2D colour map replaces the overlay's own colour
// texture, and the program of the overlay's fragment shader, built for the frame's dimension.

#include "sdk/gl/GlObject.h"

#include <memory>
#include <optional>
#include <string>

namespace Quorvane
{
	class GlImage;
	class LabelDataComponent;
	class SharedImage;
	namespace GL
	{
		class Program;
	}

	class GlLabelOverlay : public GlObject
	{
	public:
		~GlLabelOverlay() override;

		const SharedImage* labelMap() const { return m_labelMap; }
		const LabelDataComponent* labelDataComponent() const { return m_labelDataComponent; }
		/// Colours from `component` (borrowed); null returns to the own colours.
		void setLabelDataComponent(const LabelDataComponent* component) { m_labelDataComponent = component; }

		Eigen::AlignedBox3d bounds() const override { return {}; }

	protected:
		/// `fragmentShader`: the resource name of the overlay's fragment stage.
		explicit GlLabelOverlay(std::string fragmentShader);

		/// `labelMap` (borrowed, may be null) is drawn from now on; a frame rebuilds an existing
		/// program for its dimension.
		void assignLabelMap(const SharedImage* labelMap);

		struct Textures
		{
			GlImage& labels;
			GlImage& colors;
			/// Keeps the component's colour map while it is drawn.
			std::shared_ptr<SharedImage> colormap;
		};
		/// Builds the program on first use and enables it; returns the frame's texture and the colour
		/// texture (the component's colour map, else `ownColors`). Nothing, and nothing enabled, when
		/// a texture is missing or the program does not build; a program that failed is dropped, so
		/// the next draw builds it again. Needs a frame.
		std::optional<Textures> enableProgram(GlImage* ownColors);
		/// The program enableProgram built.
		GL::Program& program() const { return *m_program; }

	private:
		std::string m_fragmentShader;
		const SharedImage* m_labelMap = nullptr;
		const LabelDataComponent* m_labelDataComponent = nullptr;
		std::unique_ptr<GL::Program> m_program;
	};
}
