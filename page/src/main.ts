import "./styles/theme.css";
import "./styles/auth.css";
import "./styles/dialog.css";
import "./styles/stage.css";
import "./styles/diagram.css";
import "./styles/picker.css";
import "./styles/chart.css";
import "./styles/settings.css";
import "./screens/render";
import "./screens/stage";
import "./screens/picker";
import "./screens/chart";
import "./screens/settings";
import { start } from "./core/startup";

start();
