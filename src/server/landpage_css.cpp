// The landing page's built-in stylesheet. Its rules come twice: first with
// one-time fade-ins of the headings, then again with the looping motions,
// which come later and therefore win.
#include "server/landpage.h"

namespace telvorn::server {

// Inserted unchanged into the page's style element through {{CSS}}. The body's second background
// adds a third colour stop and a 200% size, so the moving background-position has room to slide.
// The li:hover and a:hover rules set animation to none, which lets their own transform and the
// transitions take effect. Em sizes compound: with the 18px body, li's 1.6em is 28.8px and a link
// inside it at 1.5em is 43.2px. Below 768px wide, h1 shrinks from 4.5em to 3.5em and list items
// widen from 80% to 90%.
const std::string_view kLandingPageCSS = R"(
        * {
            margin: 0;
            padding: 0;
            box-sizing: border-box;
        }

        html, body {
            height: 100%;
        }

        body {
            font-family: Arial, sans-serif;
            font-size: 18px;
            line-height: 1.8;
            color: #ffffff;
            min-height: 100vh;
            display: flex;
            flex-direction: column;
            align-items: center;
            justify-content: center;
            text-align: center;
            background: linear-gradient(45deg, #6e7dff, #00b5e2);
        }

        h1 {
            font-size: 4.5em;
            font-weight: bold;
            color: #ffffff;
            text-shadow: 2px 4px 12px rgba(0, 0, 0, 0.3);
            margin-bottom: 30px;
            animation: headingFadeIn 1.2s ease-out both;
        }

        h2 {
            font-size: 2.8em;
            font-weight: bold;
            color: #ffffff;
            margin-bottom: 20px;
            animation: headingFadeIn 1.6s ease-out both;
        }

        @keyframes headingFadeIn {
            from {
                opacity: 0;
                transform: translateY(-20px);
            }
            to {
                opacity: 1;
                transform: translateY(0);
            }
        }

        /* The looping motions: these restate the rules above and win. */

        body {
            background: linear-gradient(45deg, #6e7dff, #00b5e2, #6e7dff);
            background-size: 200% 200%;
            animation: gradientSwap 8s ease-in-out infinite alternate;
        }

        @keyframes gradientSwap {
            from {
                background-position: 0% 50%;
            }
            to {
                background-position: 100% 50%;
            }
        }

        h1 {
            animation: headingBob 3s ease-in-out infinite;
        }

        @keyframes headingBob {
            0%, 100% {
                transform: translateY(0);
            }
            50% {
                transform: translateY(-10px);
            }
        }

        ul {
            list-style: none;
            width: 100%;
            display: flex;
            flex-direction: column;
            align-items: center;
        }

        li {
            width: 80%;
            max-width: 600px;
            margin: 15px 0;
            padding: 25px;
            font-size: 1.6em;
            background: rgba(255, 255, 255, 0.15);
            border-radius: 20px;
            backdrop-filter: blur(10px);
            -webkit-backdrop-filter: blur(10px);
            transition: transform 0.3s ease, box-shadow 0.3s ease;
            animation: itemFloat 10s ease-in-out infinite;
        }

        @keyframes itemFloat {
            0%, 100% {
                transform: translateY(0);
            }
            50% {
                transform: translateY(-10px);
            }
        }

        li:hover {
            animation: none;
            transform: translateY(-5px) scale(1.05);
            box-shadow: 0 12px 30px rgba(0, 0, 0, 0.25);
        }

        a {
            display: inline-block;
            color: #ffffff;
            font-weight: bold;
            font-size: 1.5em;
            text-decoration: none;
            padding: 12px 25px;
            border-radius: 12px;
            background: rgba(255, 255, 255, 0.1);
            transition: background 0.3s ease, transform 0.3s ease;
            animation: linkPulse 3s ease-in-out infinite;
        }

        @keyframes linkPulse {
            0%, 100% {
                transform: scale(1);
            }
            50% {
                transform: scale(1.05);
            }
        }

        a:hover {
            animation: none;
            background: rgba(255, 255, 255, 0.25);
            transform: scale(1.1);
        }

        p {
            font-size: 1.5em;
            color: #e0e0e0;
            max-width: 800px;
            margin: 10px auto;
        }

        p.version {
            font-size: 1.3em;
            color: #f0f0f0;
            margin-top: 50px;
        }

        button {
            font-family: inherit;
            font-size: 1.1em;
            font-weight: bold;
            color: #ffffff;
            padding: 12px 30px;
            border: none;
            border-radius: 12px;
            background: rgba(255, 255, 255, 0.2);
            cursor: pointer;
            transition: background 0.3s ease, transform 0.3s ease;
        }

        button:hover {
            background: rgba(255, 255, 255, 0.3);
            transform: scale(1.05);
        }

        @media (max-width: 767px) {
            h1 {
                font-size: 3.5em;
            }

            h2 {
                font-size: 2.2em;
            }

            li {
                width: 90%;
                font-size: 1.4em;
            }
        }
    )";

}  // namespace telvorn::server
